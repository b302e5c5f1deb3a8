// Loads a shared object at run time, as a program that knows nothing of
// termio loads a plugin, and prints what its consumer_plugin_twice makes of
// a number: plugin_host LIBRARY NUMBER.

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plugin_host LIBRARY NUMBER\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "plugin_host: %s\n", dlerror());
    return 1;
  }
  using Twice = const char* (*)(const char*);
  auto twice = reinterpret_cast<Twice>(dlsym(library, "consumer_plugin_twice"));
  if (twice == nullptr) {
    std::fprintf(stderr, "plugin_host: %s\n", dlerror());
    return 1;
  }
  std::printf("twice:%s\n", twice(argv[2]));
  return 0;
}
