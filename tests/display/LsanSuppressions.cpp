// Devices make D3DX fonts, and fontconfig keeps a few bytes of its parsed configuration where the leak
// checker cannot see them: the library's own start-up cost, once per process, not a leak of the engine.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
