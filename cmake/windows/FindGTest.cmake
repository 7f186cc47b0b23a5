# The Windows build compiles GoogleTest itself (cmake/windows-deps.cmake).
set(GTest_FOUND TRUE)
