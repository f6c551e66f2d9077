// Gzip members (RFC 1952): a write handle makes one member per open; a
// read handle reads any number of concatenated members as one stream of
// records, checking every trailer. zlib does the raw deflate and inflate
// and the CRC-32; the header and trailer are written and checked here.
//
// Member as written:
//   1f 8b 08 19 | MTIME, 4 bytes LE | XFL 00 | OS 03
//   FNAME: the data file's base name less its ".gz", NUL
//   FCOMMENT: "CREATED USING QELTA", NUL
//   raw deflate data
//   CRC-32, 4 bytes LE | ISIZE (uncompressed bytes mod 2^32), 4 bytes LE
// On reading, FLG bits 0xe0 are refused; FEXTRA, FNAME, FCOMMENT and FHCRC
// are skipped as the flags say; MTIME, XFL, OS and the header CRC are not
// examined.
//
// On reading, the stream's pending input is the unconsumed part of
// zipped_buffer, and header and trailer bytes are taken from it too.
#include "recfile/qelta_int.h"

#include "recfile/qelta_hot.h"
#include "recfile/tail_reader.h"

#include "util/msg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char kId1 = 0x1f;
constexpr unsigned char kId2 = 0x8b;
constexpr unsigned char kDeflate = 8;
constexpr unsigned char kFlagText = 0x01;
constexpr unsigned char kFlagHcrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagReserved = 0xe0;
constexpr unsigned char kOsUnix = 3;
constexpr char kComment[] = "CREATED USING QELTA";
constexpr size_t kFixedHeader = 10;
constexpr size_t kTrailer = 8;

void put_zlib_failure(int line, const char *what, int result,
                      const z_stream *zs) {
  put_msg(line,
          {what, " failed (", result, "): ",
           zs->msg != nullptr ? zs->msg : "no description available of error",
           ".\n"});
}

void put_header_failure(qelta_t *qelta, int line, const char *text) {
  put_module_msg("_", line, {text});
  qelta->error = Qelta_compression_failure;
}

// One write() of n bytes; 0, or -1 after the report of the failure or the
// short count, with error Qelta_io_failure.
int write_all_once(qelta_t *qelta, const void *data, size_t n, int fail_line,
                   int short_line) {
  ssize_t done;
  do
    done = write(qelta->fd, data, n);
  while (done < 0 && errno == EINTR);
  if (done < 0) {
    unix_error("write() failed", "", fail_line);
    qelta->error = Qelta_io_failure;
    return -1;
  }
  if (static_cast<size_t>(done) != n) {
    put_msg(short_line, {"write() did not output expected number bytes.\n"});
    qelta->error = Qelta_io_failure;
    return -1;
  }
  return 0;
}

int _qelta_write_zipped_crc(qelta_t *qelta) {
  trace_in("_qelta_write_zipped_crc");
  unsigned char trailer[kTrailer];
  _qelta_pack_le32(trailer, qelta->crc);
  _qelta_pack_le32(trailer + 4, qelta->char_cnt);
  debugf("Calculated CRC %lu\n", qelta->crc);
  debugf("Calculated character count %lu\n", qelta->char_cnt);
  return trace_out("_qelta_write_zipped_crc",
                   write_all_once(qelta, trailer, kTrailer, 60, 65));
}

// Takes len bytes of the compressed data into data (or skips them when
// data is NULL): from the pending input, and when that is short from one
// refill of the compressed buffer.
int _qelta_copy_raw_gz_data(unsigned char *data, size_t len, qelta_t *qelta) {
  trace_in("_qelta_copy_raw_gz_data");
  z_stream *zs = qelta->zstream;
  size_t have = std::min<size_t>(zs->avail_in, len);
  if (have > 0) {
    if (data != nullptr)
      std::memcpy(data, zs->next_in, have);
    zs->next_in += have;
    zs->avail_in -= static_cast<uInt>(have);
  }
  if (have < len) {
    size_t missing = len - have;
    if (_qelta_read_gz_file(qelta) == -1)
      return trace_out("_qelta_copy_raw_gz_data", -1);
    if (zs->avail_in < missing) {
      put_msg(78, {"Could not read enough data from zipped file.\n"});
      return trace_out("_qelta_copy_raw_gz_data", -1);
    }
    if (data != nullptr)
      std::memcpy(data + have, zs->next_in, missing);
    zs->next_in += missing;
    zs->avail_in -= static_cast<uInt>(missing);
  }
  return trace_out("_qelta_copy_raw_gz_data", 0);
}

int _qelta_skip_gz_string(qelta_t *qelta) {
  unsigned char c;
  do {
    if (_qelta_copy_raw_gz_data(&c, 1, qelta) == -1)
      return -1;
  } while (c != '\0');
  return 0;
}

// Reads the rest of a header: the nine bytes after the first, then the
// optional fields.
int read_header_rest(qelta_t *qelta, unsigned char *header) {
  if (_qelta_copy_raw_gz_data(header + 1, kFixedHeader - 1, qelta) == -1)
    return -1;
  if (header[0] != kId1 || header[1] != kId2) {
    put_header_failure(qelta, 82, "GZIP file has invalid magic value.\n");
    return -1;
  }
  if (header[2] != kDeflate) {
    put_header_failure(qelta, 90,
                       "File was not zipped using deflate compression "
                       "(gzip's default compression).\n");
    return -1;
  }
  const unsigned char flags = header[3];
  if (flags & kFlagReserved) {
    put_header_failure(qelta, 99, "Header contains invalid flags.\n");
    return -1;
  }
  if (flags & kFlagExtra) {
    unsigned char xlen[2];
    if (_qelta_copy_raw_gz_data(xlen, 2, qelta) == -1 ||
        _qelta_copy_raw_gz_data(nullptr, xlen[0] | (xlen[1] << 8), qelta) == -1)
      return -1;
  }
  if ((flags & kFlagName) && _qelta_skip_gz_string(qelta) == -1)
    return -1;
  if ((flags & kFlagComment) && _qelta_skip_gz_string(qelta) == -1)
    return -1;
  if ((flags & kFlagHcrc) && _qelta_copy_raw_gz_data(nullptr, 2, qelta) == -1)
    return -1;
  return 0;
}

// The compressed data ended inside the current member.
void cut_member(qelta_t *qelta) {
  qelta->error = Qelta_compression_failure;
  qelta->damage = Qelta_damage_cut_member;
}

// Reads a member header. The end of the compressed data before its first
// byte leaves Qelta_end_of_file: the data ended at a member boundary;
// its end inside the header leaves the damage of a cut member.
int _qelta_read_gz_header(qelta_t *qelta) {
  trace_in("_qelta_read_gz_header");
  qelta->member_offset = qelta->zipped_read_cnt - qelta->zstream->avail_in;
  unsigned char header[kFixedHeader];
  if (_qelta_copy_raw_gz_data(header, 1, qelta) == -1)
    return trace_out("_qelta_read_gz_header", -1);
  if (read_header_rest(qelta, header) == -1) {
    if (qelta->error == Qelta_end_of_file)
      cut_member(qelta);
    return trace_out("_qelta_read_gz_header", -1);
  }
  qelta->member_cnt++;
  return trace_out("_qelta_read_gz_header", 0);
}

// What follows the last whole member is no member: counts those bytes, from
// the member's end (where the failed header began) to the end of a regular
// file, or to the end of what was read from anything else (a FIFO), which
// is not read on: its writer need never stop.
void bytes_after_member(qelta_t *qelta) {
  qelta->error = Qelta_compression_failure;
  unsigned long total = qelta->zipped_read_cnt;
  struct stat st;
  if (fstat(qelta->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    qelta->damage = Qelta_damage_after_member;
    total = static_cast<unsigned long>(st.st_size);
  } else {
    qelta->damage = Qelta_damage_after_member_read;
  }
  qelta->damage_cnt =
      total > qelta->member_offset ? total - qelta->member_offset : 0;
}

// Checks a member's trailer against what was inflated, then readies the
// stream for the next member.
int _qelta_check_zipped_crc(qelta_t *qelta) {
  trace_in("_qelta_check_zipped_crc");
  unsigned char trailer[kTrailer];
  if (_qelta_copy_raw_gz_data(trailer, kTrailer, qelta) == -1) {
    // The data ended inside the trailer (after a refill that brought part
    // of it, error is still Qelta_ok).
    if (qelta->error == Qelta_end_of_file || qelta->error == Qelta_ok)
      cut_member(qelta);
    return trace_out("_qelta_check_zipped_crc", -1);
  }
  unsigned long file_crc = _qelta_unpack_le32(trailer);
  unsigned long file_size = _qelta_unpack_le32(trailer + 4);
  debugf("Calculated CRC %lu, File CRC %lu\n", qelta->crc, file_crc);
  debugf("Calculated character count %lu, File character count %lu\n",
         qelta->char_cnt, file_size);
  if ((qelta->char_cnt & 0xffffffffUL) != file_size) {
    put_msg(62, {"Character count comparison failed for zipped file.\n"});
    return trace_out("_qelta_check_zipped_crc", -1);
  }
  if (qelta->crc != file_crc) {
    put_msg(68, {"CRC comparison failed for zipped file.\n"});
    return trace_out("_qelta_check_zipped_crc", -1);
  }
  int rc = inflateReset(qelta->zstream);
  if (rc != Z_OK) {
    put_zlib_failure(81, "inflateReset()", rc, qelta->zstream);
    return trace_out("_qelta_check_zipped_crc", -1);
  }
  qelta->char_cnt = 0;
  qelta->crc = 0;
  return trace_out("_qelta_check_zipped_crc", 0);
}

// Inflates into [dst, dst + len) across member boundaries until it is full
// or the data ends at a member boundary (error then Qelta_end_of_file).
// The count, or -1 after a failure; fail_line is the inflate message's.
long inflate_into(qelta_t *qelta, char *dst, size_t len, int fail_line) {
  z_stream *zs = qelta->zstream;
  zs->next_out = reinterpret_cast<Bytef *>(dst);
  zs->avail_out = static_cast<uInt>(len);
  while (zs->avail_out > 0 && qelta->error == Qelta_ok) {
    if (zs->avail_in == 0 && _qelta_read_gz_file(qelta) == -1) {
      if (qelta->error == Qelta_end_of_file)
        cut_member(qelta);
      return -1;
    }
    Bytef *before = zs->next_out;
    int rc = inflate(zs, Z_NO_FLUSH);
    uInt produced = static_cast<uInt>(zs->next_out - before);
    qelta->crc = crc32(qelta->crc, before, produced);
    qelta->char_cnt += produced;
    if (rc == Z_OK)
      continue;
    if (rc == Z_STREAM_END) {
      if (_qelta_check_zipped_crc(qelta) == -1)
        return -1;
      if (_qelta_read_gz_header(qelta) == -1) {
        if (qelta->error == Qelta_end_of_file)
          break;
        // Whatever follows the member is no member: an incomplete header,
        // or bytes that are no header at all.
        if (qelta->error != Qelta_io_failure)
          bytes_after_member(qelta);
        return -1;
      }
      continue;
    }
    qelta->error = Qelta_compression_failure;
    put_zlib_failure(fail_line, "inflate()", rc, zs);
    return -1;
  }
  return static_cast<long>(reinterpret_cast<char *>(zs->next_out) - dst);
}

long inflate_delimited(qelta_t *qelta, char *dst, size_t len) {
  return inflate_into(qelta, dst, len, 105);
}

} // namespace

void _qelta_pack_le32(unsigned char *buf, unsigned long value) {
  buf[0] = static_cast<unsigned char>(value);
  buf[1] = static_cast<unsigned char>(value >> 8);
  buf[2] = static_cast<unsigned char>(value >> 16);
  buf[3] = static_cast<unsigned char>(value >> 24);
}

unsigned long _qelta_unpack_le32(const unsigned char *buf) {
  return static_cast<unsigned long>(buf[0]) |
         static_cast<unsigned long>(buf[1]) << 8 |
         static_cast<unsigned long>(buf[2]) << 16 |
         static_cast<unsigned long>(buf[3]) << 24;
}

int _qelta_allocate_zipped_stream(qelta_t *qelta, char read_write_flag) {
  PRECONDITION(read_write_flag == 'r' || read_write_flag == 'w');
  trace_in("_qelta_allocate_zipped_stream");
  qelta->zipped_buffer =
      static_cast<unsigned char *>(std::malloc(qelta->buffer_length));
  if (qelta->zipped_buffer == nullptr) {
    unix_error("malloc() failed", "", 46);
    return trace_out("_qelta_allocate_zipped_stream", -1);
  }
  qelta->zstream = static_cast<z_stream *>(std::calloc(1, sizeof(z_stream)));
  if (qelta->zstream == nullptr) {
    unix_error("malloc() failed", "", 52);
    return trace_out("_qelta_allocate_zipped_stream", -1);
  }
  z_stream *zs = qelta->zstream;
  if (read_write_flag == 'w') {
    int rc = deflateInit2_(zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9,
                           Z_DEFAULT_STRATEGY, "1.2.11",
                           static_cast<int>(sizeof(z_stream)));
    if (rc != Z_OK) {
      put_msg(67, {"Function deflateInit2() failed (", rc, ").\n"});
      // Nothing to end: the close must not end a stream never begun.
      std::free(qelta->zstream);
      qelta->zstream = nullptr;
      return trace_out("_qelta_allocate_zipped_stream", -1);
    }
    zs->next_out = qelta->zipped_buffer;
    zs->avail_out = static_cast<uInt>(qelta->buffer_length);
  } else {
    if (inflateInit2_(zs, -MAX_WBITS, "1.2.11",
                      static_cast<int>(sizeof(z_stream))) != Z_OK) {
      put_msg(60, {"Function inflateInit2() failed.\n"});
      std::free(qelta->zstream);
      qelta->zstream = nullptr;
      return trace_out("_qelta_allocate_zipped_stream", -1);
    }
  }
  return trace_out("_qelta_allocate_zipped_stream", 0);
}

void _qelta_write_gz_header(qelta_t *qelta) {
  trace_in("_qelta_write_gz_header");
  z_stream *zs = qelta->zstream;
  unsigned char *out = zs->next_out;
  const unsigned char *const limit = out + zs->avail_out;
  out[0] = kId1;
  out[1] = kId2;
  out[2] = kDeflate;
  out[3] = kFlagText | kFlagName | kFlagComment;
  _qelta_pack_le32(out + 4, static_cast<unsigned long>(std::time(nullptr)));
  out[8] = 0;
  out[9] = kOsUnix;
  out += kFixedHeader;
  const char *base = std::strrchr(qelta->file_name, '/');
  base = base != nullptr ? base + 1 : qelta->file_name;
  size_t name_len = std::strlen(base);
  name_len = name_len >= 3 ? name_len - 3 : 0;
  // The name is only informative: one too long for the buffer is cut.
  size_t room = static_cast<size_t>(limit - out) - 1 - sizeof kComment;
  name_len = std::min(name_len, room);
  std::memcpy(out, base, name_len);
  out += name_len;
  *out++ = '\0';
  std::memcpy(out, kComment, sizeof kComment);
  out += sizeof kComment;
  zs->avail_out -= static_cast<uInt>(out - zs->next_out);
  zs->next_out = out;
  trace_end_void("_qelta_write_gz_header");
}

int _qelta_flush_zipped_buffer(qelta_t *qelta) {
  trace_in("_qelta_flush_zipped_buffer");
  qelta_buffer_t *buffer = qelta->app_buffer;
  z_stream *zs = qelta->zstream;
  const size_t filled =
      static_cast<size_t>(buffer->buf_ptr - buffer->buffer_area);
  zs->next_in = reinterpret_cast<Bytef *>(buffer->buffer_area);
  zs->avail_in = static_cast<uInt>(filled);
  qelta->crc = crc32(qelta->crc, zs->next_in, static_cast<uInt>(filled));
  qelta->char_cnt += filled;
  const bool finishing = buffer->last_buffer == 'Y';
  int rc = Z_OK;
  while (zs->avail_in > 0 || (finishing && rc != Z_STREAM_END)) {
    trace_in("deflate");
    rc = trace_out("deflate", deflate(zs, finishing ? Z_FINISH : Z_NO_FLUSH));
    if (rc != Z_OK && rc != Z_STREAM_END) {
      put_zlib_failure(70, "deflate()", rc, zs);
      qelta->error = Qelta_compression_failure;
      return trace_out("_qelta_flush_zipped_buffer", -1);
    }
    if (zs->avail_out == 0 || rc == Z_STREAM_END) {
      size_t n = qelta->buffer_length - zs->avail_out;
      debugf("Writing %u bytes.\n", static_cast<unsigned>(n));
      if (write_all_once(qelta, qelta->zipped_buffer, n, 91, 96) == -1)
        return trace_out("_qelta_flush_zipped_buffer", -1);
      zs->next_out = qelta->zipped_buffer;
      zs->avail_out = static_cast<uInt>(qelta->buffer_length);
    }
  }
  buffer->buf_ptr = buffer->buffer_area;
  buffer->record_cnt = 0;
  if (finishing && _qelta_write_zipped_crc(qelta) == -1)
    return trace_out("_qelta_flush_zipped_buffer", -1);
  return trace_out("_qelta_flush_zipped_buffer", 0);
}

int zip_init(qelta_t *qelta) {
  trace_in("zip_init");
  if (qelta->zstream == nullptr &&
      _qelta_allocate_zipped_stream(qelta, 'r') == -1)
    return trace_out("zip_init", -1);
  if (_qelta_read_gz_header(qelta) == -1) {
    // No byte at all: a gzip file holds at least one member. Too few for
    // its header: nothing else has said so.
    if (qelta->error == Qelta_end_of_file)
      put_msg(115, {"Zipped file [", qelta->file_name, "] is empty.\n"});
    else if (qelta->damage == Qelta_damage_cut_member)
      put_msg(117, {"Zipped file [", qelta->file_name,
                    "] ends inside the header of its first gzip member.\n"});
    return trace_out("zip_init", -1);
  }
  qelta->crc = 0;
  qelta->char_cnt = 0;
  return trace_out("zip_init", 0);
}

int _qelta_read_gz_file(qelta_t *qelta) {
  trace_in("_qelta_read_gz_file");
  long got =
      _qelta_read_fd(qelta, reinterpret_cast<char *>(qelta->zipped_buffer),
                     qelta->buffer_length, 52);
  if (got < 0)
    return trace_out("_qelta_read_gz_file", -1);
  if (got == 0) {
    qelta->error = Qelta_end_of_file;
    return trace_out("_qelta_read_gz_file", -1);
  }
  qelta->zipped_read_cnt += static_cast<unsigned long>(got);
  qelta->zstream->next_in = qelta->zipped_buffer;
  qelta->zstream->avail_in = static_cast<uInt>(got);
  return trace_out("_qelta_read_gz_file", 0);
}

int _qelta_refill_zipped_buffer(qelta_t *qelta) {
  trace_in("_qelta_refill_zipped_buffer");
  return trace_out("_qelta_refill_zipped_buffer",
                   _qelta_refill_delimited(qelta, inflate_delimited, 138));
}

int _qelta_var_rec_refill_zipped_buffer(qelta_t *qelta) {
  trace_in("_qelta_var_rec_refill_zipped_buffer");
  qelta_buffer_t *buffer = qelta->app_buffer;
  buffer->record_cnt = 0;
  // Empty until the fill succeeds: a failed refill leaves nothing to parse.
  buffer->buf_ptr = buffer->buf_ptr_end = buffer->buffer_area;
  long got = inflate_into(qelta, buffer->buffer_area, qelta->buffer_length, 93);
  if (got < 0)
    return trace_out("_qelta_var_rec_refill_zipped_buffer", -1);
  buffer->buf_ptr = buffer->buffer_area;
  if (got == 0) {
    buffer->buf_ptr_end = buffer->buffer_area;
    debugf("Zero length data was compressed.\n");
    return trace_out("_qelta_var_rec_refill_zipped_buffer", -1);
  }
  buffer->buffer_area[got] = '\0';
  buffer->buf_ptr_end = buffer->buffer_area + got;
  if (debug_flag) {
    debugf("refilled buffer: %u usable\n", static_cast<unsigned>(got));
    debugf("buf_ptr = %p, buf_ptr_end = %p\n",
           static_cast<void *>(buffer->buf_ptr),
           static_cast<void *>(buffer->buf_ptr_end));
  }
  return trace_out("_qelta_var_rec_refill_zipped_buffer", 0);
}

// The end of an existing gzip data file, checked before a new member is
// appended to it: read through a tail reader (recfile/tail_reader.h), with
// nothing of a handle involved.
namespace {

constexpr size_t kTailChunk = qelta_tail_reader::chunk;
// The most of a member header that this library writes which the search
// looks at: the fixed part, a base name and the comment.
constexpr size_t kOwnHeaderMax = kFixedHeader + 256 + sizeof kComment;

// Reads one member, header to trailer: true when it is whole and its
// trailer matches what it inflates to.
bool read_member(qelta_tail_reader &r, z_stream *zs, unsigned char *scratch) {
  unsigned char header[kFixedHeader];
  for (unsigned char &c : header)
    if (!r.take(&c))
      return false;
  const unsigned char flags = header[3];
  if (header[0] != kId1 || header[1] != kId2 || header[2] != kDeflate ||
      (flags & kFlagReserved) != 0)
    return false;
  if (flags & kFlagExtra) {
    unsigned char xlen[2];
    if (!r.take(&xlen[0]) || !r.take(&xlen[1]) ||
        !r.skip(static_cast<size_t>(xlen[0] | (xlen[1] << 8))))
      return false;
  }
  if (((flags & kFlagName) && !r.skip_string()) ||
      ((flags & kFlagComment) && !r.skip_string()) ||
      ((flags & kFlagHcrc) && !r.skip(2)))
    return false;
  if (inflateReset(zs) != Z_OK)
    return false;
  unsigned long crc = 0;
  unsigned long count = 0;
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (!r.fill())
      return false;
    zs->next_in = r.buf + r.pos;
    zs->avail_in = static_cast<uInt>(r.len - r.pos);
    zs->next_out = scratch;
    zs->avail_out = static_cast<uInt>(kTailChunk);
    rc = inflate(zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END)
      return false;
    r.pos = r.len - zs->avail_in;
    const uInt produced = static_cast<uInt>(kTailChunk - zs->avail_out);
    crc = crc32(crc, scratch, produced);
    count += produced;
  }
  unsigned char trailer[kTrailer];
  for (unsigned char &c : trailer)
    if (!r.take(&c))
      return false;
  return _qelta_unpack_le32(trailer) == crc &&
         _qelta_unpack_le32(trailer + 4) == (count & 0xffffffffUL);
}

// Whether a member header as _qelta_write_gz_header writes it begins at
// window[0] (n bytes, the file's from there on).
bool own_header_at(const unsigned char *window, size_t n) {
  if (n < kFixedHeader + 1 + sizeof kComment || window[0] != kId1 ||
      window[1] != kId2 || window[2] != kDeflate ||
      window[3] != (kFlagText | kFlagName | kFlagComment) || window[8] != 0 ||
      window[9] != kOsUnix)
    return false;
  const unsigned char *name_end = static_cast<const unsigned char *>(
      std::memchr(window + kFixedHeader, '\0', n - kFixedHeader));
  return name_end != nullptr &&
         static_cast<size_t>(window + n - (name_end + 1)) >= sizeof kComment &&
         std::memcmp(name_end + 1, kComment, sizeof kComment) == 0;
}

// The offset of the last member header of this library's in the file's
// size bytes (found from the end backwards), or -1 when there is none; -2
// after a failed read (errno set).
off_t last_own_header(int fd, off_t size, unsigned char *chunk) {
  // Each chunk also holds the first bytes of the next, so that a header
  // that begins in it is seen whole without another read: a file of many
  // magic numbers costs no read for each.
  constexpr size_t overlap = kOwnHeaderMax - 1;
  off_t hi = size;
  while (hi > 0) {
    const off_t lo = std::max<off_t>(0, hi - static_cast<off_t>(kTailChunk - overlap));
    const size_t n = static_cast<size_t>(std::min<off_t>(size, hi + overlap) - lo);
    if (_qelta_read_at(fd, chunk, n, lo) != static_cast<long>(n))
      return -2;
    for (size_t i = static_cast<size_t>(hi - lo); i-- > 0;)
      if (chunk[i] == kId1 &&
          own_header_at(chunk + i, std::min(n - i, kOwnHeaderMax)))
        return lo + static_cast<off_t>(i);
    hi = lo;
  }
  return -1;
}

} // namespace

int _qelta_gz_tail_whole(int fd, off_t size) {
  trace_in("_qelta_gz_tail_whole");
  if (size == 0)
    return trace_out("_qelta_gz_tail_whole", 1);
  auto scratch = std::make_unique<unsigned char[]>(kTailChunk);
  const off_t from = last_own_header(fd, size, scratch.get());
  if (from == -2)
    return trace_out("_qelta_gz_tail_whole", -1);
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    errno = ENOMEM;
    return trace_out("_qelta_gz_tail_whole", -1);
  }
  auto reader =
      std::make_unique<qelta_tail_reader>(fd, from < 0 ? 0 : from, size);
  qelta_tail_reader &r = *reader;
  bool whole = true;
  // Member after member, up to the end of the file.
  while (whole && r.fill())
    whole = read_member(r, &zs, scratch.get());
  inflateEnd(&zs);
  if (r.failed)
    return trace_out("_qelta_gz_tail_whole", -1);
  return trace_out("_qelta_gz_tail_whole", whole ? 1 : 0);
}
