# The Windows build makes this target itself (cmake/windows-deps.cmake).
set(Boost_FOUND TRUE)
