# Source lists by layer (docs/architecture.md). A new file is added here by
# name; nothing is picked up by a pattern.
set(kvr_src ${PROJECT_SOURCE_DIR}/src)

# The core: every layer above the platform headers. Compiled once per build
# and shared by every library and test target of that build.
set(KVR_CORE_SOURCES
  ${kvr_src}/base/events.cpp
  ${kvr_src}/base/text.cpp
  ${kvr_src}/platform/common/clock.cpp
  ${kvr_src}/platform/common/threads.cpp
  ${kvr_src}/log/log_format_record.cpp
  ${kvr_src}/log/log_queue.cpp
  ${kvr_src}/log/log_writer.cpp
  ${kvr_src}/bluetooth/bluetooth_manager.cpp
  ${kvr_src}/bluetooth/connection.cpp
  ${kvr_src}/bluetooth/device_io.cpp
  ${kvr_src}/bluetooth/device_input.cpp
  ${kvr_src}/bluetooth/device_socket.cpp
  ${kvr_src}/bluetooth/discovery.cpp
  ${kvr_src}/bluetooth/registration.cpp
  ${kvr_src}/bluetooth/kestrabar_vr_device.cpp
  ${kvr_src}/bluetooth/device_registry.cpp
  ${kvr_src}/bluetooth/process_lifetime.cpp
  ${kvr_src}/bluetooth/stop_timers.cpp
  ${kvr_src}/bluetooth/workers.cpp
  ${kvr_src}/session/session.cpp
  ${kvr_src}/commands/channel_commands.cpp
  ${kvr_src}/commands/firmware.cpp
  ${kvr_src}/commands/trigger.cpp
  ${kvr_src}/channels/channel_assignment.cpp
  ${kvr_src}/channels/channel_documents.cpp
  ${kvr_src}/channels/forced_device_file.cpp
  ${kvr_src}/pipe/pipe_link.cpp
  ${kvr_src}/pipe/pipe_manager.cpp
  ${kvr_src}/api/export_guard.cpp
  ${kvr_src}/api/exports_battery.cpp
  ${kvr_src}/api/exports_channels.cpp
  ${kvr_src}/api/exports_commands.cpp
  ${kvr_src}/api/exports_ext.cpp
  ${kvr_src}/api/exports_firmware.cpp
  ${kvr_src}/api/exports_init.cpp
  ${kvr_src}/api/host_calls.cpp
  ${kvr_src}/api/lifecycle.cpp
  ${kvr_src}/api/route.cpp
  ${kvr_src}/api/status.cpp)

# POSIX: clock, small files, the log's output, task memory and the companion pipe (both ends; the server
# end serves the tests and the companion tool).
set(KVR_POSIX_SOURCES
  ${kvr_src}/platform/posix/clock.cpp
  ${kvr_src}/platform/posix/file.cpp
  ${kvr_src}/platform/posix/log_output.cpp
  ${kvr_src}/platform/posix/module.cpp
  ${kvr_src}/platform/posix/pipe.cpp
  ${kvr_src}/platform/posix/pipe_server.cpp
  ${kvr_src}/platform/posix/unix_pipe_address.cpp
  ${kvr_src}/platform/posix/task_memory.cpp)

# The simulated radio and its control exports.
set(KVR_SIM_SOURCES
  ${kvr_src}/platform/sim/sim_battery.cpp
  ${kvr_src}/platform/sim/sim_bluetooth.cpp
  ${kvr_src}/platform/sim/sim_exports.cpp
  ${kvr_src}/platform/sim/sim_faults.cpp
  ${kvr_src}/platform/sim/sim_helpers.cpp
  ${kvr_src}/platform/sim/sim_sockets.cpp
  ${kvr_src}/platform/sim/sim_state.cpp)

# BlueZ over D-Bus and RFCOMM sockets.
set(KVR_BLUEZ_SOURCES
  ${kvr_src}/platform/bluez/bluetooth.cpp
  ${kvr_src}/platform/bluez/bluez_bus.cpp
  ${kvr_src}/platform/bluez/bluez_libs.cpp
  ${kvr_src}/platform/bluez/faults.cpp
  ${kvr_src}/platform/bluez/sockets.cpp)

# Windows: what both DLLs use, the real radio's pieces, the simulator's
# socket pairs over loopback TCP, and the pipe's server end (the companion
# tool and the Wine tests only).
set(KVR_WIN32_SOURCES
  ${kvr_src}/platform/win32/clock.cpp
  ${kvr_src}/platform/win32/file.cpp
  ${kvr_src}/platform/win32/log_output.cpp
  ${kvr_src}/platform/win32/module.cpp
  ${kvr_src}/platform/win32/pipe.cpp
  ${kvr_src}/platform/win32/shutdown_set.cpp
  ${kvr_src}/platform/win32/task_memory.cpp)
set(KVR_WIN32_RADIO_SOURCES
  ${kvr_src}/platform/win32/bluetooth.cpp
  ${kvr_src}/platform/win32/faults.cpp
  ${kvr_src}/platform/win32/sockets.cpp)
set(KVR_WIN32_SIM_SOURCES ${kvr_src}/platform/win32/sim_net.cpp)
set(KVR_WIN32_PIPE_SERVER_SOURCES ${kvr_src}/platform/win32/pipe_server.cpp)
