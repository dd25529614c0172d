// Unloading the library as plugin hosts do: before initialisation it goes
// away; after it, it stays loaded and its threads keep running.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

bool loaded() {
  void* handle = dlopen(KVR_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(Unload, BeforeInitialisationTheLibraryUnloads) {
  void* handle = dlopen(KVR_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_NE(dlsym(handle, "InitRifle"), nullptr);
  EXPECT_EQ(dlclose(handle), 0);
  EXPECT_FALSE(loaded());
}

TEST(Unload, AfterInitialisationTheLibraryStaysAndItsThreadsRunOn) {
  void* handle = dlopen(KVR_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto scale = reinterpret_cast<void (*)(double)>(dlsym(handle, "KestrabarSimSetTimeScale"));
  auto add = reinterpret_cast<int (*)(const char*, int)>(dlsym(handle, "KestrabarSimAddDevice"));
  auto init = reinterpret_cast<void (*)()>(dlsym(handle, "InitRifle"));
  auto rumble = reinterpret_cast<void (*)(uint8_t, float, int32_t)>(dlsym(handle, "RumbleChannel"));
  ASSERT_TRUE(scale && add && init && rumble);
  scale(20);
  add("KestrabarVR 0001", 0);
  init();
  rumble(100, 0.2f, 0);
  EXPECT_EQ(dlclose(handle), 0);
  EXPECT_TRUE(loaded());
  // Discovery, keep-alive, the pipe watcher and the log writer go on in
  // code that must still be mapped: a page fault would end the test here.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(loaded());
}

}  // namespace
