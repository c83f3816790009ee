#include "display/ZRDisplayRegistration.h"

#include "display/ZRDXVAVideoProcessor.h"
#include "display/ZRDirectXTextures.h"
#include "display/ZRFastDirectXFont.h"

void RegisterDisplayUnits() {
  InitZRDXVAVideoProcessorUnit();
  InitZRDirectXTexturesUnit();
  RegisterFastDirectXFont();
}
