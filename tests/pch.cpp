// The translation unit that the test programs' shared precompiled header is
// made with (tests/CMakeLists.txt); it holds nothing of its own.
