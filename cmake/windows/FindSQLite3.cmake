# The Windows build makes this target itself (cmake/windows-deps.cmake).
set(SQLite3_FOUND TRUE)
