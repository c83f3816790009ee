// The records and detector states of the further classic families, written after the core's.
#include "tools/krv1gen/ClassicRecords.h"

namespace krv1gen {

void AddMoreClassicRecords(const TClassicScene &, IZRData &) {}
void AddMoreClassicDetectorStates(IZRData &) {}

} // namespace krv1gen
