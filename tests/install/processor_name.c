/* A C host built with pkg-config's flags for an installed halcore: prints
 * the processor name that the library reports. */
#include <hal/hal.h>

#include <stdio.h>

int main(void) {
  char name[256];
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_CPU, NULL, CPU_NAME, name, sizeof(name), &returned) ||
      returned >= sizeof(name)) {
    fprintf(stderr, "processor_name: the library gave no processor name\n");
    return 1;
  }
  printf("%.*s\n", (int)returned, name);
  return 0;
}
