/*
 * Brings the platform back to its initial state by calling each module's reset in one fixed order,
 * with the caller's hooks run at two points in between.
 */
#include "platform/platform_state.h"

#include "platform/allocator.h"
#include "platform/chinese_system.h"
#include "platform/console_device.h"
#include "platform/directory_io.h"
#include "platform/dos_directory.h"
#include "platform/ems_driver.h"
#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "platform/printer.h"
#include "platform/random_source.h"
#include "platform/system_clock.h"
#include "platform/system_environment.h"
#include "platform/xms_driver.h"

void platform_state_reset(const platform_state_layers& above) {
  file_io_reset();
  allocator_reset();
  directory_io_reset();
  system_clock_reset();
  system_environment_reset();
  random_source_reset();

  if (above.memo != nullptr) above.memo();
  if (above.store != nullptr) above.store();

  ems_driver_reset();
  xms_driver_reset();
  chinese_system_reset();
  dos_directory_set_test_drives(nullptr, nullptr, 0);
  // Only the names are forgotten, so this stays after the store hook: a file still named here is
  // left on disk.
  leftover_files_reset();
  console_device_reset();
  printer_reset();

  if (above.env != nullptr) above.env();
  if (above.screen != nullptr) above.screen();
}
