/*
 * Pushes in-memory data through compression, image, archive, checksum and JSON libraries and hands
 * back what came out, so a caller can compare it with what went in; SDL is only started and
 * stopped. The functions share no state and need no order between them. The compressors allocate
 * for the worst case and return the length really used next to the unpacked text. Checked failures
 * are thrown as std::runtime_error with the library's own text or its numeric code, while SDL's
 * outcome travels in the returned struct.
 */
#include "libraries.hpp"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <bzlib.h>
#include <lzma.h>
#include <png.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <boost/crc.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <thread>

namespace windows_check {
namespace {

// For the libraries whose result is only a number here; zstd, libpng and libzip supply their own
// text instead.
std::string failure(const char* what, long code) {
  return std::string(what) + " failed (" + std::to_string(code) + ")";
}

}  // namespace

RoundTrip zstd_round_trip(std::string_view data) {
  std::string packed(ZSTD_compressBound(data.size()), '\0');
  const std::size_t packed_size = ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3);
  // The returned size doubles as the error code, so it has to be tested before it is used as a
  // length.
  if (ZSTD_isError(packed_size)) throw std::runtime_error(ZSTD_getErrorName(packed_size));
  // The original length is known here, so the output needs no bound: a frame that unpacked to more
  // would make zstd return an error.
  std::string unpacked(data.size(), '\0');
  const std::size_t size = ZSTD_decompress(unpacked.data(), unpacked.size(), packed.data(), packed_size);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  unpacked.resize(size);
  return {packed_size, unpacked};
}

RoundTrip lzma_round_trip(std::string_view data) {
  std::string packed(lzma_stream_buffer_bound(data.size()), '\0');
  // liblzma takes this as the write position and advances it, so it must start at 0 and ends up as
  // the packed length.
  std::size_t packed_size = 0;
  lzma_ret ret = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                         reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                         reinterpret_cast<std::uint8_t*>(packed.data()), &packed_size, packed.size());
  if (ret != LZMA_OK) throw std::runtime_error(failure("lzma_easy_buffer_encode", ret));
  std::string unpacked(data.size(), '\0');
  // The largest value switches the decoder's memory limit off.
  std::uint64_t memory_limit = UINT64_MAX;
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  // Input ends at packed_size, not packed.size(): the rest of the buffer is unused padding from
  // the bound.
  ret = lzma_stream_buffer_decode(&memory_limit, 0, nullptr, reinterpret_cast<const std::uint8_t*>(packed.data()),
                                  &in_pos, packed_size, reinterpret_cast<std::uint8_t*>(unpacked.data()), &out_pos,
                                  unpacked.size());
  if (ret != LZMA_OK) throw std::runtime_error(failure("lzma_stream_buffer_decode", ret));
  unpacked.resize(out_pos);
  return {packed_size, unpacked};
}

RoundTrip bzip2_round_trip(std::string_view data) {
  // bzip2 asks for room of 1% more than the input plus 600 bytes. The division rounds down, so one
  // extra byte makes up for it: 150 bytes need 751.5 and get 150 + 1 + 601 = 752.
  std::string packed(data.size() + data.size() / 100 + 601, '\0');
  auto packed_size = static_cast<unsigned>(packed.size());
  // The bzip2 call takes a non-const source pointer, hence a copy of the read-only view.
  std::string input(data);
  int ret = BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, input.data(), static_cast<unsigned>(input.size()),
                                     9, 0, 0);
  if (ret != BZ_OK) throw std::runtime_error(failure("BZ2_bzBuffToBuffCompress", ret));
  std::string unpacked(data.size(), '\0');
  auto size = static_cast<unsigned>(unpacked.size());
  ret = BZ2_bzBuffToBuffDecompress(unpacked.data(), &size, packed.data(), packed_size, 0, 0);
  if (ret != BZ_OK) throw std::runtime_error(failure("BZ2_bzBuffToBuffDecompress", ret));
  unpacked.resize(size);
  return {packed_size, unpacked};
}

RoundTrip zlib_round_trip(std::string_view data) {
  // Goes into compress2 as the capacity of the buffer and comes back as the bytes written; size
  // below works the same way for uncompress.
  uLongf packed_size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(packed_size, '\0');
  int ret = compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  if (ret != Z_OK) throw std::runtime_error(failure("compress2", ret));
  std::string unpacked(data.size(), '\0');
  uLongf size = static_cast<uLongf>(unpacked.size());
  ret = uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                   packed_size);
  if (ret != Z_OK) throw std::runtime_error(failure("uncompress", ret));
  unpacked.resize(size);
  return {packed_size, unpacked};
}

// Expects width * height * 4 bytes with no padding between rows, since a row stride of 0 tells
// libpng the rows are tightly packed.
std::vector<std::uint8_t> png_round_trip(int width, int height, const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no target buffer libpng only works out how many bytes the PNG takes and stores that in
  // size; the second call then writes into a vector of that length.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  std::vector<std::uint8_t> encoded(size);
  if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(image.message);

  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&read, encoded.data(), size)) throw std::runtime_error(read.message);
  // Set after the header is read, because that step fills in the file's own format. PNG_IMAGE_SIZE
  // depends on it: a 2x2 image in RGBA needs 16 bytes.
  read.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(read));
  if (!png_image_finish_read(&read, nullptr, decoded.data(), 0, nullptr)) throw std::runtime_error(read.message);
  return decoded;
}

std::string zip_round_trip(std::string_view name, std::string_view text, std::int32_t method) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error(zip_error_strerror(&error));
  // Holds the creator's reference to the buffer until the function ends, on a throw as well.
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);
  zip_source_keep(buffer);  // survives zip_close, which commits the archive into it

  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error(zip_error_strerror(&error));
  // The final 0 means libzip neither frees nor takes over the text. It is read when the archive is
  // closed, so it must stay alive until then.
  zip_source_t* file = zip_source_buffer(archive, text.data(), text.size(), 0);
  const zip_int64_t index = zip_file_add(archive, std::string(name).c_str(), file, ZIP_FL_ENC_UTF_8);
  // The order matters: the compression method is set on the entry just added, and only zip_close
  // compresses and writes it.
  if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0 ||
      zip_close(archive) != 0) {
    // Copied before the discard, since the message belongs to the archive.
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(message);
  }

  // An opened archive takes over one reference. The close above used up the first extra one, so
  // reopening needs another; the discard below drops that, leaving the last to the guard.
  zip_source_keep(buffer);
  archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error(zip_error_strerror(&error));
  std::string result;
  zip_file_t* entry = zip_fopen(archive, std::string(name).c_str(), 0);
  if (entry != nullptr) {
    char chunk[256];
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<std::size_t>(got));
    zip_fclose(entry);
  }
  // Taken while the archive still exists, so that it can be discarded on both paths before the
  // throw.
  std::string message = entry == nullptr ? zip_strerror(archive) : "";
  zip_discard(archive);
  if (entry == nullptr) throw std::runtime_error(message);
  return result;
}

std::uint32_t zlib_crc32(std::string_view data) {
  // The inner call with a null buffer yields zlib's starting value for the checksum.
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::uint32_t boost_crc32(std::string_view data) {
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

// Not byte for byte: object keys come back sorted and whitespace is dropped. Text that is not JSON
// throws.
std::string json_round_trip(std::string_view text) { return nlohmann::json::parse(text).dump(); }

RoundTrip zstd_round_trip_on_thread(std::string_view data) {
  RoundTrip result;
  std::thread worker([&] { result = zstd_round_trip(data); });
  // The worker writes result and reads data by reference, so it has to finish before either goes
  // out of scope.
  worker.join();
  return result;
}

SdlResult sdl_game_controller() {
  // Needed before SDL_Init because SDL_MAIN_HANDLED keeps SDL from supplying its own main.
  SDL_SetMainReady();
  SdlResult result;
  result.init_result = SDL_Init(SDL_INIT_GAMECONTROLLER);
  // Copied before SDL_Quit and whatever the result, so init_result, not this text, tells whether
  // the start worked.
  result.error = SDL_GetError();
  if (result.init_result == 0) {
    result.joysticks = SDL_NumJoysticks();
    SDL_Quit();
  }
  return result;
}

}  // namespace windows_check
