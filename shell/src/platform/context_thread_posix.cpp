#include <pthread.h>

#include <cstring>

#include "platform/platform.h"

namespace quillorant {
namespace {

struct Start {
  const char* name;
  void (*work)(void*);
  void* arg;
};

void* thread_main(void* raw) {
  const Start& start = *static_cast<Start*>(raw);
  (void)pthread_setname_np(pthread_self(), start.name);
  start.work(start.arg);
  return nullptr;
}

}  // namespace

std::optional<std::string> run_on_own_thread(std::size_t stack_size, const char* name, void (*work)(void*),
                                             void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  Start start{name, work, arg};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace quillorant
