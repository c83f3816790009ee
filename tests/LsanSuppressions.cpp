// fontconfig keeps a few bytes of its parsed configuration where the leak checker cannot see them: the
// library's own start-up cost, once per process, not a leak of ours. glib does the same with the block its
// load-time constructor allocates, in every program that loads GStreamer. Every test and fuzz program
// carries this, so any of them may load fonts or GStreamer. The C library's list of a thread's thread-local
// destructors is freed as the thread ends: a check that runs while one of GStreamer's pooled threads is ending
// sees the list in neither the thread's storage nor the heap's roots (it does not replay).
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:__cxa_thread_atexit_impl\n";
}
