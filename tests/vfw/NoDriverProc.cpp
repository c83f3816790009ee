// A library that is no driver: it exports no DriverProc.
extern "C" __attribute__((visibility("default"))) int NotADriver() {
  return 1;
}
