// A core file that leans on the plug-in frame: what core_includes.sh refuses.
#include "kzxpak.h"
#include "frame/host_result.h"
