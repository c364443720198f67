#pragma once
// Included by the one file of a test program that holds its entry point.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds keep every shared library loaded until the end. Their leak
// check and symbolizer run at exit, after Qt has unloaded its plugins and Mesa
// its driver: what those libraries still hold would count as leaked, and their
// frames would have no names. Defined here, this wins over the C library's for
// every caller in the process.
extern "C" int dlclose(void*)
{
    return 0;
}
#endif
