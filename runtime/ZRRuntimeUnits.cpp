#include "runtime/ZRRuntimeUnits.h"

#include "runtime/Ankrel.h"

void RegisterRuntimeUnits() {
  (void)AlgorithmIndexes();
  // Made now, so that it outlives every object made later that may still ask for the key at exit.
  (void)GlobalRSA();
}
