/* The per-module public headers, one per family. */
#ifndef HAL_HAL_FAMILIES_H
#define HAL_HAL_FAMILIES_H
#include <hal/hal_wifi.h>
#include <hal/hal_cpu.h>
#include <hal/hal_mainboard.h>
#include <hal/hal_smbios.h>
#include <hal/hal_battery.h>
#include <hal/hal_gpu.h>
#include <hal/hal_display.h>
#include <hal/hal_memory.h>
#include <hal/hal_disk.h>
#include <hal/hal_netadapter.h>
#include <hal/hal_devicedriver.h>
#include <hal/hal_audio.h>
#include <hal/hal_osd.h>
#include <hal/hal_enclave.h>
#endif
