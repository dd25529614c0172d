/*
 * Lists bluetoothd's adapters and devices and starts pairing, over the system D-Bus. Both
 * exchanges check libraries() first, since all sd-bus calls here go through loaded(), then open a
 * private Bus, make one blocking call and turn a negative sd-bus result into a positive errno
 * value. The object list arrives as nested containers: each reader enters one level, passes the
 * inner part to the next reader and leaves the level again. An error on the way is passed straight
 * up, and the half-read message is dropped.
 */
#include "platform/bluez/bluez_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bluez/bluez_libs.h"
#include "platform/clock.h"

namespace kvr::platform::bluez {

namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";

// Serves only to work out the time left until a deadline: sd-bus is given remaining microseconds,
// not a point on this clock.
uint64_t nowUs() { return static_cast<uint64_t>(platform::realClockNs() / 1000); }

// Positive error code of a negative sd-bus result; never 0.
int errorCode(int r) { return r < 0 ? -r : EIO; }

// True when a D-Bus error says that nobody serves org.bluez: no owner of
// the name, or the bus tried to start bluetoothd and could not (a bus
// without systemd runs the service file's command; systemd refuses a unit
// that is disabled or masked). sd-bus gives these different errno values.
bool serviceAbsent(const sd_bus_error* error) {
  // An error that is not set has a null name, which the strncmp below could not take.
  if (!loaded().sd_bus_error_is_set(error)) return false;
  if (loaded().sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      loaded().sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return true;
  }
  // Whole families are matched by prefix, so "org.freedesktop.DBus.Error.Spawn.ChildExited" counts
  // without being listed.
  for (const char* prefix : {"org.freedesktop.DBus.Error.Spawn.", "org.freedesktop.systemd1."}) {
    if (std::strncmp(error->name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

// One private connection to the system bus for the length of one exchange.
class Bus {
 public:
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus() {
    if (m_bus != nullptr) loaded().sd_bus_close_unref(m_bus);
  }

  // Connects and waits until the bus has answered the greeting, at most until
  // `deadline_us`. Returns 0 or a negative errno value.
  int open(uint64_t deadline_us) {
    int r = loaded().sd_bus_open_system(&m_bus);
    if (r < 0) {
      m_bus = nullptr;
      return r;
    }
    // sd_bus_open_system returns before the greeting is answered, so the connection is driven by
    // hand. A positive result of sd_bus_process means there may be more to do at once; only an
    // idle bus is waited on. A wait that runs out is no error in itself: the next idle round finds
    // the deadline passed and returns -ETIMEDOUT.
    for (;;) {
      r = loaded().sd_bus_is_ready(m_bus);
      if (r != 0) return r < 0 ? r : 0;
      r = loaded().sd_bus_process(m_bus, nullptr);
      if (r < 0) return r;
      if (r > 0) continue;
      const uint64_t now = nowUs();
      if (now >= deadline_us) return -ETIMEDOUT;
      r = loaded().sd_bus_wait(m_bus, deadline_us - now);
      if (r < 0) return r;
    }
  }

  // Calls `method` and waits for the reply at most until `deadline_us`.
  int call(const char* path, const char* interface, const char* method, uint64_t deadline_us,
           sd_bus_message** reply) {
    sd_bus_message* request = nullptr;
    int r =
        loaded().sd_bus_message_new_method_call(m_bus, &request, kService, path, interface, method);
    if (r < 0) return r;
    // Time spent connecting comes off the call's share. Once the deadline has passed, the call
    // still goes out, with 1 microsecond to finish.
    const uint64_t now = nowUs();
    // A time-out of 0 would mean sd-bus's own default.
    const uint64_t timeout = deadline_us > now ? deadline_us - now : 1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = loaded().sd_bus_call(m_bus, request, timeout, &error, reply);
    // One code for "bluetoothd is not there", however the bus says it.
    if (r < 0 && serviceAbsent(&error)) r = -EHOSTUNREACH;
    // Freed only after serviceAbsent has read the name in it. The request is released on success
    // and failure alike; the reply belongs to the caller.
    loaded().sd_bus_error_free(&error);
    loaded().sd_bus_message_unref(request);
    return r;
  }

 private:
  sd_bus* m_bus = nullptr;
};

// Owns one message reference. Fill it through out() only once, as a second fill would lose the
// first reference. An unfilled one is fine, because sd-bus accepts null in unref. Callers declare
// it after the Bus, so it is released before the connection closes.
class Message {
 public:
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { loaded().sd_bus_message_unref(m_message); }
  sd_bus_message** out() { return &m_message; }
  sd_bus_message* get() const { return m_message; }

 private:
  sd_bus_message* m_message = nullptr;
};

// Reads a string or object-path variant; other types are skipped.
int readStringVariant(sd_bus_message* m, const char* contents, std::string* out) {
  // `contents` is the signature inside the variant, as the caller peeked it. Skipping consumes the
  // whole variant, so the read position ends up the same either way and *out keeps its old value.
  if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) {
    return loaded().sd_bus_message_skip(m, "v");
  }
  int r = loaded().sd_bus_message_enter_container(m, 'v', contents);
  if (r < 0) return r;
  // sd-bus returns a pointer into the message's own memory, so the text is copied out.
  const char* text = nullptr;
  r = loaded().sd_bus_message_read_basic(m, contents[0], &text);
  if (r < 0) return r;
  *out = text != nullptr ? text : "";
  return loaded().sd_bus_message_exit_container(m);
}

int readBoolVariant(sd_bus_message* m, const char* contents, bool* out) {
  if (std::strcmp(contents, "b") != 0) return loaded().sd_bus_message_skip(m, "v");
  int r = loaded().sd_bus_message_enter_container(m, 'v', "b");
  if (r < 0) return r;
  // sd-bus stores a 'b' as an int; a bool here would be written past its end.
  int value = 0;
  r = loaded().sd_bus_message_read_basic(m, 'b', &value);
  if (r < 0) return r;
  *out = value != 0;
  return loaded().sd_bus_message_exit_container(m);
}

// Reads the a{sv} of Device1 or Adapter1 into `object`.
int readProperties(sd_bus_message* m, BluezObject* object) {
  int r = loaded().sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering gives a positive value for an entry, 0 at the end of the array and a negative value
  // on error, hence the check of r after the loop.
  while ((r = loaded().sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = loaded().sd_bus_message_read_basic(m, 's', &key);
    if (r < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    r = loaded().sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    // Negative like sd-bus's own results, so that errorCode can convert it.
    if (type != 'v' || contents == nullptr) return -EBADMSG;
    if (std::strcmp(key, "Name") == 0) {
      r = readStringVariant(m, contents, &object->name);
    } else if (std::strcmp(key, "Address") == 0) {
      r = readStringVariant(m, contents, &object->address);
    } else if (std::strcmp(key, "Adapter") == 0) {
      r = readStringVariant(m, contents, &object->adapter);
    } else if (std::strcmp(key, "Paired") == 0) {
      r = readBoolVariant(m, contents, &object->paired);
    } else if (std::strcmp(key, "Connected") == 0) {
      r = readBoolVariant(m, contents, &object->connected);
    } else if (std::strcmp(key, "Powered") == 0) {
      r = readBoolVariant(m, contents, &object->powered);
    } else {
      // An unread value would make the exit from this entry fail, so unknown properties must be
      // consumed too.
      r = loaded().sd_bus_message_skip(m, "v");
    }
    if (r < 0) return r;
    r = loaded().sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return loaded().sd_bus_message_exit_container(m);
}

// Reads one {oa{sa{sv}}} entry's interfaces into `object`.
int readInterfaces(sd_bus_message* m, BluezObject* object) {
  int r = loaded().sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = loaded().sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* interface = nullptr;
    r = loaded().sd_bus_message_read_basic(m, 's', &interface);
    if (r < 0) return r;
    if (std::strcmp(interface, kDeviceInterface) == 0) {
      object->is_device = true;
      r = readProperties(m, object);
    } else if (std::strcmp(interface, kAdapterInterface) == 0) {
      object->is_adapter = true;
      r = readProperties(m, object);
    } else {
      r = loaded().sd_bus_message_skip(m, "a{sv}");
    }
    if (r < 0) return r;
    r = loaded().sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return loaded().sd_bus_message_exit_container(m);
}

int readManagedObjects(sd_bus_message* m, std::vector<BluezObject>* objects) {
  int r = loaded().sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  while ((r = loaded().sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    r = loaded().sd_bus_message_read_basic(m, 'o', &path);
    if (r < 0) return r;
    BluezObject object;
    object.path = path;
    r = readInterfaces(m, &object);
    if (r < 0) return r;
    r = loaded().sd_bus_message_exit_container(m);
    if (r < 0) return r;
    // Other objects, such as GATT services, are dropped only here, because their entries had to be
    // read through to reach the next one.
    if (object.is_adapter || object.is_device) objects->push_back(std::move(object));
  }
  if (r < 0) return r;
  return loaded().sd_bus_message_exit_container(m);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns 0 or a positive error code; on failure the list is empty.
int readObjects(std::vector<BluezObject>* objects) {
  objects->clear();
  if (libraries() == nullptr) return kErrorLibraryMissing;
  const uint64_t deadline = nowUs() + kQueryTimeoutUs;
  Bus bus;
  int r = bus.open(deadline);
  if (r < 0) return errorCode(r);
  Message reply;
  r = bus.call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", deadline,
               reply.out());
  if (r < 0) return errorCode(r);
  r = readManagedObjects(reply.get(), objects);
  if (r < 0) {
    objects->clear();
    return errorCode(r);
  }
  // Gives the radio search a stable order. It compares text, not numbers: "/org/bluez/hci10" comes
  // before "/org/bluez/hci2".
  std::sort(objects->begin(), objects->end(),
            [](const BluezObject& a, const BluezObject& b) { return a.path < b.path; });
  return 0;
}

int pairDevice(const std::string& device_path) {
  if (libraries() == nullptr) return kErrorLibraryMissing;
  // Runs from before the connection is opened, so connecting, which has its own shorter-purpose
  // limit below, uses up part of the pairing time.
  const uint64_t deadline = nowUs() + kPairTimeoutUs;
  Bus bus;
  int r = bus.open(nowUs() + kQueryTimeoutUs);
  if (r < 0) return errorCode(r);
  Message reply;
  r = bus.call(device_path.c_str(), kDeviceInterface, "Pair", deadline, reply.out());
  return r < 0 ? errorCode(r) : 0;
}

// Writes *address only on success. The first group ends up highest: "01:02:03:0A:0B:0C" gives
// 0x0102030A0B0C.
bool parseAddress(const std::string& text, uint64_t* address) {
  // Six two-digit groups separated by colons.
  if (text.size() != 17) return false;
  uint64_t value = 0;
  for (size_t group = 0; group < 6; ++group) {
    const size_t at = group * 3;
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    // The last group starts at 15 and ends the text at 16, so no colon is looked for after it.
    if (group < 5 && text[at + 2] != ':') return false;
    value = (value << 8) | static_cast<uint64_t>(high * 16 + low);
  }
  *address = value;
  return true;
}

}  // namespace kvr::platform::bluez
