// A program that calls the C library's time and file functions in their 32-bit forms: built on
// purpose without _TIME_BITS=64 and _FILE_OFFSET_BITS=64, for time64_symbols_test to show that it
// finds them.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

int main(int, char** argv) {
  struct stat file {};
  stat(argv[0], &file);
  timeval now{};
  gettimeofday(&now, nullptr);
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  const time_t seconds = time(nullptr);
  tm parts{};
  localtime_r(&seconds, &parts);
  if (DIR* folder = opendir(".")) {
    readdir(folder);
    closedir(folder);
  }
  return static_cast<int>(file.st_size + now.tv_sec + clock.tv_sec + parts.tm_year) & 1;
}
