// GLib keeps its quark and interned-string tables, and what its library
// constructors allocate, for the life of the process on purpose;
// LeakSanitizer counts them as leaks once GStreamer has started. Debian's
// GLib has no frame pointers, so with the default fast unwinder their stacks
// end at g_malloc itself: only a stack that ends there is left out (leaks
// of our own objects, g_malloc0/g_new0 allocations and full stacks still
// count).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:g_intern_string\n"
           "leak:g_quark_from_static_string\n"
           "leak:_dl_init\n"
           "leak:^g_malloc$\n";
}
