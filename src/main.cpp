#include <pthread.h>

#include "app/run.hpp"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  return korvalin::run(argc, argv);
}
