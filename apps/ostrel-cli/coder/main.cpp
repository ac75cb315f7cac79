// The coder: a program the program starts for a coding that must cost nothing but itself when it
// fails (libs/heif/src/coding_apart.hpp). It has the program's allocator, so that the memory it may
// hold is bounded as the program's is.

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/heif/heif.hpp"

int main(int argc, char** argv) {
  // As the program sets up its heap: before anything allocates much and before a thread starts.
  (void)ostrel::base::block_heap::enable();
  ostrel::base::prefer_huge_pages();
  ostrel::base::memory_account::feed();
  ostrel::heif::coder_main(argc, argv);
}
