// A small host: shows the platform at work. It grows into a scene as the engine grows.
#include <cstdio>

#include "KyPlatform/KyPlatform.h"

int main() {
  Ky::LogInfo("kyExample: starting\n");
  void* block = Ky::KyMemory::createAligned(256, 32);
  Ky::LogInfo("kyExample: 256 bytes aligned to 32 at %p\n", block);
  Ky::KyMemory::destroyAligned(block);
  Ky::LogInfo("kyExample: done\n");
  return 0;
}
