#include "formats/png.hpp"

#include <png.h>

#include <cstring>

namespace lumo::formats {

std::expected<Picture, std::string> decode_png(std::span<const unsigned char> data) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return std::unexpected(std::string(image.message));
  }
  image.format = PNG_FORMAT_RGBA;
  // Refuse sizes no picture of ours reaches before allocating for them.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return std::unexpected(std::string("PNG image size out of range"));
  }
  Picture p{image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return p;
}

std::expected<std::vector<unsigned char>, std::string> encode_png(const Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(image.message));
  }
  std::vector<unsigned char> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(image.message));
  }
  out.resize(size);
  return out;
}

}  // namespace lumo::formats
