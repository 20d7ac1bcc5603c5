#include "app/program_state.h"

#include "env/display_environment.h"
#include "memo/memo_file.h"
#include "platform/allocator.h"
#include "platform/chinese_system.h"
#include "platform/console_device.h"
#include "platform/directory_io.h"
#include "platform/dos_directory.h"
#include "platform/ems_driver.h"
#include "platform/file_io.h"
#include "platform/printer.h"
#include "platform/random_source.h"
#include "platform/system_clock.h"
#include "platform/system_environment.h"
#include "platform/xms_driver.h"
#include "store/list_store.h"
#include "store/list_store_check.h"
#include "store/store_file.h"
#include "store/store_memory.h"
#include "ui/console.h"

void program_state_reset() {
  // The real services first, so that the memo file and the store are let
  // go through them and not through a replacement that fails.
  file_io_reset();
  allocator_reset();
  directory_io_reset();
  system_clock_reset();
  system_environment_reset();
  random_source_reset();
  store_memory_clear_faults();

  memo_close();
  list_store_shutdown();
  list_status = list_ok;
  list_store_check_reset();
  store_file_reset();
  ems_driver_reset();
  xms_driver_reset();
  chinese_system_reset();
  display_environment_reset();
  dos_directory_set_test_drives(nullptr, nullptr, 0);
  console_device_reset();
  printer_reset();
  screen_state_reset();
}
