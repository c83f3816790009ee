#include "display/ZRDisplayRegistration.h"

#include "display/ZRDXVAVideoProcessor.h"
#include "display/ZRDirectXTextures.h"

void RegisterDisplayUnits() {
  InitZRDXVAVideoProcessorUnit();
  InitZRDirectXTexturesUnit();
}
