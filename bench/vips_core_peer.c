/* libvips' own work without its file reading and writing: the picture is loaded into memory once,
 * then each run builds the operation and computes it into a memory image, as filter_bench's runs
 * start from and end in a surface. The operation cache is off so every run computes again. The
 * 96 MB result would come from a fresh mapping each run, whose first touch costs more than a cheap
 * filter on this kind of machine: large blocks come from the heap instead and are reused, as
 * ostrel's tiles are, so neither side pays for faulting fresh pages in.
 * Prints the best of REPEATS runs in milliseconds.
 *
 *   vips_core_peer IN.v gaussblur SIGMA [REPEATS]
 *   vips_core_peer IN.v median SIZE [REPEATS]
 *   vips_core_peer IN.v copy 0 [REPEATS]
 */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vips/vips.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s IN.v gaussblur|median|copy VALUE [REPEATS]\n", argv[0]);
    return 2;
  }
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  vips_cache_set_max(0);
  const char *op = argv[2];
  const double value = atof(argv[3]);
  const int repeats = argc > 4 ? atoi(argv[4]) : 2;
  VipsImage *file = vips_image_new_from_file(argv[1], NULL);
  if (!file) vips_error_exit(NULL);
  VipsImage *in = vips_image_copy_memory(file);
  if (!in) vips_error_exit(NULL);
  double best = -1;
  for (int i = 0; i < repeats; ++i) {
    const double start = now_ms();
    VipsImage *out = NULL;
    int bad;
    if (strcmp(op, "gaussblur") == 0) {
      bad = vips_gaussblur(in, &out, value, NULL);
    } else if (strcmp(op, "median") == 0) {
      bad = vips_median(in, &out, (int)value, NULL);
    } else {
      bad = vips_copy(in, &out, NULL);
    }
    if (bad) vips_error_exit(NULL);
    VipsImage *done = vips_image_copy_memory(out);
    if (!done) vips_error_exit(NULL);
    const double ms = now_ms() - start;
    g_object_unref(done);
    g_object_unref(out);
    if (best < 0 || ms < best) best = ms;
  }
  printf("%.0f\n", best);
  g_object_unref(in);
  g_object_unref(file);
  vips_shutdown();
  return 0;
}
