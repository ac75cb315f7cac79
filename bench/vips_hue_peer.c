/* libvips' nearest to Hue/Saturation in one process, streaming from file to file as `vips` does:
 * sRGB to HSV (8-bit, hue on 0..255), the hue turned by DEGREES (wrapping round), the saturation
 * scaled by SCALE, and back to sRGB. There is no single vips operation for it; this is the pipeline
 * the vips documentation gives for a hue shift.
 *
 *   vips_hue_peer IN OUT DEGREES SCALE
 */
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s IN OUT DEGREES SCALE\n", argv[0]);
    return 2;
  }
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  const double shift = atof(argv[3]) * 256.0 / 360.0, scale = atof(argv[4]);
  VipsImage *in, *hsv, *moved, *wrapped, *cast, *out;
  if (!(in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, NULL)))
    vips_error_exit(NULL);
  double a[3] = {1.0, scale, 1.0}, b[3] = {shift + 256.0, 0.0, 0.0};
  if (vips_sRGB2HSV(in, &hsv, NULL) || vips_linear(hsv, &moved, a, b, 3, NULL) ||
      vips_remainder_const1(moved, &wrapped, 256.0, NULL) ||
      vips_cast(wrapped, &cast, VIPS_FORMAT_UCHAR, NULL) || vips_HSV2sRGB(cast, &out, NULL) ||
      vips_image_write_to_file(out, argv[2], NULL))
    vips_error_exit(NULL);
  g_object_unref(out);
  g_object_unref(cast);
  g_object_unref(wrapped);
  g_object_unref(moved);
  g_object_unref(hsv);
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
