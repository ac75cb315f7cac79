// The faces text is laid out with are the text library's: its built-in faces and the system's
// fonts, looked at once per process.

#include "layout.hpp"
#include "ostrel/io/svg.hpp"

namespace ostrel::io::svg {

const Fonts& fonts() {
  // A function-local static: a second caller waits for the first, later ones read without a lock.
  static const Fonts db{layout::face_count()};
  return db;
}

}  // namespace ostrel::io::svg
