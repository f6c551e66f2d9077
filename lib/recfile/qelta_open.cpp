// The record-file handle: opening a record file for reading or writing
// (tag substitution, binds, the choice of record type, format and the
// functions that parse, format, refill and flush, the buffer ring) and
// closing it.
#include "recfile/qelta_int.h"

#include "util/msg.h"
#include "util/newfile.h"
#include "util/whole_read.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every buffer's state points into the ring of its direction; nothing
// advances it.
qelta_state_t read_state[2] = {{0, &read_state[1]}, {1, &read_state[0]}};
// Buffers of an output point at this array: qelta_is_output compares the first buffer's state with
// it, so every write ring must be built from write_state and every read ring from read_state.
qelta_state_t write_state[2] = {{0, &write_state[1]}, {1, &write_state[0]}};

// The smallest I/O block that a buffer is counted in.
constexpr size_t kMinIoBlock = 1024;
// A buffer area holds this much beyond its data, so that a NUL can follow a
// full buffer.
constexpr size_t kBufferSlack = 4;

// The name "-" stands for standard input when reading and standard output when writing.
bool is_std_stream(const char *file_name) {
  return std::strcmp(file_name, "-") == 0;
}

// Whether standard input or output (fd) can be used for the stream's
// direction: a descriptor that is closed, or open the other way only (as
// a program's start fills a closed one with /dev/null), is refused as it
// is opened, with EBADF, so that a run refuses it before it empties an
// output, rather than failing at its first read or write.
bool std_stream_usable(int fd, int wrong_access) {
  // On a closed descriptor fcntl fails and sets errno, so the open's message reports that reason.
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1)
    return false;
  // Callers pass O_WRONLY for standard input and O_RDONLY for standard output. A descriptor opened
  // O_RDWR passes either way.
  if ((flags & O_ACCMODE) == wrong_access) {
    errno = EBADF;
    return false;
  }
  return true;
}

// A data file read through a socket that keeps message boundaries would
// lose the rest of every message longer than a read: it is refused. A pipe
// gets its packet spare now, so that reading allocates nothing.
int prepare_whole_reads(qelta_t *qelta) {
  // fd_read_kind tells the three cases apart. Any other kind of descriptor needs no preparation.
  switch (fd_read_kind(qelta->fd)) {
  case Read_messages:
    put_message_socket(273, std::string("Data file [") + qelta->file_name +
                                "] of qelta [" + qelta->qelta_name + "]");
    qelta->error = Qelta_open_failure;
    return -1;
  case Read_packets:
    // The spare stays with the handle until _qelta_free releases it.
    qelta->packet.bytes = static_cast<char *>(std::malloc(pipe_packet_max()));
    if (qelta->packet.bytes == nullptr) {
      unix_error("malloc() failed", "", 276);
      return -1;
    }
    return 0;
  default:
    return 0;
  }
}

// An escape character takes precedence over the field separator. With neither one, the records are
// variable-length and the parse and overflow functions stay null from the handle's calloc. For
// example, escape '\\' with separator ',' chooses _qelta_parse_escaped_field.
void choose_read_funcs(qelta_t *qelta) {
  qelta->failure_func = _qelta_parse_record_failure;
  if (qelta->separators.separator_escape != 0) {
    qelta->record_type = Qelta_delimited;
    qelta->parse_func = _qelta_parse_escaped_field;
    qelta->overflow_func = _qelta_escaped_overflow;
  } else if (qelta->separators.field_separator != 0) {
    qelta->record_type = Qelta_delimited;
    qelta->parse_func = _qelta_parse_field;
    qelta->overflow_func = _qelta_overflow;
  } else {
    qelta->record_type = Qelta_variable_length;
  }
}

void choose_write_funcs(qelta_t *qelta) {
  // Writing uses the variable-length field failure for every record type.
  qelta->failure_func = _qelta_var_field_failure;
  if (qelta->separators.separator_escape != 0) {
    qelta->record_type = Qelta_delimited;
    qelta->format_str_func = _qelta_format_escaped_str_field;
    qelta->format_func = _qelta_format_escaped_field;
  } else if (qelta->separators.field_separator != 0) {
    qelta->record_type = Qelta_delimited;
    qelta->format_str_func = _qelta_format_str_field;
    qelta->format_func = _qelta_format_field;
  } else {
    qelta->record_type = Qelta_variable_length;
  }
  const qelta_rec_t s = qelta->separators;
  // Only delimited output with a blank field or record separator gets a record check; otherwise
  // record_check_func stays null. A blank separator without an escape, for example, gives
  // _qelta_check_blank_record.
  if (qelta->record_type == Qelta_delimited &&
      (s.field_separator == ' ' || s.record_separator == ' '))
    qelta->record_check_func = s.separator_escape != 0
                                   ? _qelta_check_escaped_blank_record
                                   : _qelta_check_blank_record;
}

// Frees the private value and length slots of a handle that its open is
// dropping: no caller has seen them, so nothing can point at them. Entry i
// of the bind table points at slot i of each, unless a program bind took
// its place (when every entry was taken, the slots cannot be found and
// stay).
void free_unseen_slots(qelta_t *qelta, const qelta_bind_t *bind,
                       unsigned short bind_cnt) {
  // The bind table is null when building the binds failed before the table was made.
  if (qelta->bind == nullptr)
    return;
  // Any entry still pointing at a private slot locates both slot arrays, so the first such entry
  // is enough.
  for (unsigned short i = 0; i < qelta->bind_cnt; i++) {
    const qelta_bind_t &b = qelta->bind[i];
    if (b.field_buffer == nullptr) // the slots were never allocated
      return;
    if (std::none_of(bind, bind + bind_cnt, [&](const qelta_bind_t &p) {
          return p.field_buffer == b.field_buffer;
        })) {
      // Entry i points at slot i, so stepping back i slots reaches the start of each array: an
      // entry at slots + 2 with i = 2 gives slots.
      std::free(b.field_buffer - i);
      std::free(b.field_length - i);
      return;
    }
  }
}

// Drops a handle whose open failed after it was built: its own descriptor
// is closed and its stream ended, quietly, since the open has already
// reported the failure, and everything it allocated is freed.
void discard(qelta_t *qelta, bool reading, const qelta_bind_t *bind,
             unsigned short bind_cnt) {
  // Standard input and output are left open. Any other descriptor is the handle's own, including
  // one handed over to qelta_write_open_fd.
  if (qelta->fd >= 0 && !is_std_stream(qelta->file_name))
    close(qelta->fd);
  // A stream exists only if the gzip setup ran. It is ended in its own direction before
  // _qelta_free releases its memory.
  if (qelta->zstream != nullptr) {
    if (reading)
      inflateEnd(qelta->zstream);
    else
      deflateEnd(qelta->zstream);
  }
  free_unseen_slots(qelta, bind, bind_cnt);
  _qelta_free(qelta);
}

// The configured name goes in the message when there is one; otherwise "unknown".
void put_open_args_failure(const qelta_cfg_t *cfg) {
  put_msg(45, {"Invalid function arguments while opening [",
               cfg != nullptr && cfg->qelta_name != nullptr ? cfg->qelta_name
                                                            : "unknown",
               "].\n"});
}

} // namespace

// Validates the arguments, builds the handle, chooses the parse functions and then opens the file.
// Each failure is reported where it happens and returns null, and nothing is left allocated or
// open.
qelta_t *qelta_read_open(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                         unsigned short bind_cnt, const qelta_tag_t *tag_tbl,
                         unsigned short tag_cnt,
                         unsigned short blocks_per_buffer_cnt,
                         unsigned short buffer_cnt) {
  trace_start("qelta_read_open");
  if (_qelta_vdate_rwopen_args(cfg, bind, bind_cnt, blocks_per_buffer_cnt,
                               buffer_cnt) == -1) {
    put_open_args_failure(cfg);
    return trace_end_ptr("qelta_read_open", (qelta_t *)nullptr);
  }
  qelta_t *qelta =
      _qelta_construct(cfg, bind, bind_cnt, tag_tbl, tag_cnt,
                       blocks_per_buffer_cnt, buffer_cnt, read_state);
  if (qelta == nullptr)
    return trace_end_ptr("qelta_read_open", (qelta_t *)nullptr);
  // This must come before the file is opened, because _qelta_set_refill_buffer_func chooses the
  // refill from record_type.
  choose_read_funcs(qelta);
  if (_qelta_read_open_file(qelta) == -1) {
    discard(qelta, true, bind, bind_cnt);
    return trace_end_ptr("qelta_read_open", (qelta_t *)nullptr);
  }
  return trace_end_ptr("qelta_read_open", qelta);
}

namespace {

// qelta_write_open, on the data file by its name (fd -1) or on the
// caller's descriptor, which the handle takes over.
qelta_t *write_open(const char *fn, const qelta_cfg_t *cfg,
                    const qelta_bind_t *bind, unsigned short bind_cnt,
                    const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                    unsigned short blocks_per_buffer_cnt,
                    unsigned short buffer_cnt, qelta_open_mode_t open_mode,
                    int fd) {
  // fn names the public entry point, so traces show which one was called.
  trace_start(fn);
  if (_qelta_vdate_rwopen_args(cfg, bind, bind_cnt, blocks_per_buffer_cnt,
                               buffer_cnt) == -1) {
    put_open_args_failure(cfg);
    // The caller gave up this descriptor, so it is closed even when no handle was ever built.
    if (fd >= 0)
      close(fd);
    return trace_end_ptr(fn, (qelta_t *)nullptr);
  }
  qelta_t *qelta =
      _qelta_construct(cfg, bind, bind_cnt, tag_tbl, tag_cnt,
                       blocks_per_buffer_cnt, buffer_cnt, write_state);
  if (qelta == nullptr) {
    if (fd >= 0)
      close(fd);
    return trace_end_ptr(fn, (qelta_t *)nullptr);
  }
  // open_mode and fd must be set before _qelta_write_open_file, which reads both.
  choose_write_funcs(qelta);
  qelta->open_mode = open_mode;
  qelta->fd = fd;
  if (_qelta_write_open_file(qelta) == -1) {
    discard(qelta, false, bind, bind_cnt);
    return trace_end_ptr(fn, (qelta_t *)nullptr);
  }
  // format was chosen when the handle was built, from the ".gz" suffix of the data file's name.
  if (qelta->format == Qelta_zipped) {
    if (_qelta_allocate_zipped_stream(qelta, 'w') == -1) {
      discard(qelta, false, bind, bind_cnt);
      return trace_end_ptr(fn, (qelta_t *)nullptr);
    }
    qelta->buffer_func = _qelta_flush_zipped_buffer;
    _qelta_write_gz_header(qelta);
    // Both are reset after the header call, so they count only what follows the header.
    qelta->crc = 0;
    qelta->char_cnt = 0;
  } else {
    qelta->buffer_func = _qelta_flush_ascii_buffer;
  }
  return trace_end_ptr(fn, qelta);
}

} // namespace

// fd -1 makes _qelta_write_open_file open the named file, or standard output for "-".
qelta_t *qelta_write_open(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                          unsigned short bind_cnt, const qelta_tag_t *tag_tbl,
                          unsigned short tag_cnt,
                          unsigned short blocks_per_buffer_cnt,
                          unsigned short buffer_cnt,
                          qelta_open_mode_t open_mode) {
  return write_open("qelta_write_open", cfg, bind, bind_cnt, tag_tbl, tag_cnt,
                    blocks_per_buffer_cnt, buffer_cnt, open_mode, -1);
}

// The handle takes over fd: it is closed if the open fails and again by qelta_write_close.
// open_mode still has to be valid, but no open flags apply to a descriptor that is given.
qelta_t *qelta_write_open_fd(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                             unsigned short bind_cnt,
                             const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                             unsigned short blocks_per_buffer_cnt,
                             unsigned short buffer_cnt,
                             qelta_open_mode_t open_mode, int fd) {
  PRECONDITION(fd >= 0);
  return write_open("qelta_write_open_fd", cfg, bind, bind_cnt, tag_tbl,
                    tag_cnt, blocks_per_buffer_cnt, buffer_cnt, open_mode, fd);
}

// Opens path for appending, through open_or_make with mode 0666 (before the umask). made is true
// when made_path is non-empty after that call. On failure, fd is negative, made stays false, and
// the same two messages as a write open are printed.
int qelta_open_data_file(int *fd, bool *made, std::string *made_path,
                         const char *path) {
  PRECONDITION(fd != nullptr && made != nullptr && made_path != nullptr);
  PRECONDITION(path != nullptr && !is_std_stream(path));
  trace_start("qelta_open_data_file");
  *made = false;
  *fd = open_or_make(path, O_WRONLY | O_APPEND | O_CLOEXEC, 0666, made_path);
  if (*fd >= 0) {
    *made = !made_path->empty();
    return trace_end_d("qelta_open_data_file", 0);
  }
  unix_error("open() failed", "", 73);
  put_msg(74, {"Failed to open file [", path, "] for writing.\n"});
  return trace_end_d("qelta_open_data_file", -1);
}

// A null handle is reported and -1 is returned. Otherwise the handle is freed on every path, so
// the caller must not use it again.
int qelta_read_close(qelta_t *qelta) {
  trace_start("qelta_read_close");
  if (qelta == nullptr) {
    put_msg(46, {"Function argument to qelta_read_close() cannot be null.\n"});
    return trace_end_d("qelta_read_close", -1);
  }
  int rc = 0;
  // Only a failed close sets rc; a failed inflateEnd is reported but does not change the result.
  if (close(qelta->fd) == -1) {
    unix_error("close() failed", "", 73);
    rc = -1;
  }
  if (qelta->format == Qelta_zipped && qelta->zstream != nullptr &&
      inflateEnd(qelta->zstream) != Z_OK) {
    put_msg(80, {"Failed to free GZIP stream.\n"});
  }
  _qelta_free(qelta);
  return trace_end_d("qelta_read_close", rc);
}

// A null handle aborts the program. Otherwise the last buffer is flushed, the descriptor is closed
// and the handle is freed, whatever failed along the way.
int qelta_write_close(qelta_t *qelta) {
  trace_start("qelta_write_close");
  if (qelta == nullptr) {
    put_msg(47, {"Function argument to qelta_write_close() cannot be null.\n"});
    std::abort();
  }
  // The last buffer is flushed even after a failure, so that the file holds
  // every record that was completely formatted.
  qelta->app_buffer->last_buffer = 'Y';
  // buffer_func is the gzip or plain flush chosen by write_open; last_buffer tells it this is the
  // final flush.
  int rc = qelta->buffer_func(qelta);
  if (close(qelta->fd) == -1) {
    unix_error("close() failed", "", 84);
    rc = -1;
  }
  // One line naming the data file and logical name follows the failed write or close message.
  if (rc == -1)
    _qelta_put_write_failure(qelta);
  if (qelta->format == Qelta_zipped && qelta->zstream != nullptr &&
      deflateEnd(qelta->zstream) != Z_OK) {
    put_msg(90, {"Failed to free GZIP stream.\n"});
  }
  _qelta_free(qelta);
  return trace_end_d("qelta_write_close", rc);
}

// A null cfg stops the checks at once, because every later check reads it. For example, bind null
// with bind_cnt 3 and buffer_cnt 0 prints messages 54 and 90 and returns -1.
int _qelta_vdate_rwopen_args(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                             unsigned short bind_cnt,
                             unsigned short blocks_per_buffer_cnt,
                             unsigned short buffer_cnt) {
  trace_start("_qelta_vdate_rwopen_args");
  if (cfg == nullptr) {
    put_msg(43, {"qelta_cfg_t pointer argument was null.\n"});
    return trace_end_d("_qelta_vdate_rwopen_args", -1);
  }
  // Every check is made, so that one call reports every bad argument.
  struct Check {
    bool failed;
    int line;
    const char *text;
  } checks[] = {
      {(bind == nullptr) != (bind_cnt == 0), 54,
       "Bind arguments are inconsistent.\n"},
      {cfg->qelta_name == nullptr, 63, "Qelta name was null.\n"},
      {cfg->data_file_path == nullptr, 72, "File data_file_path was null.\n"},
      {blocks_per_buffer_cnt == 0, 81,
       "Must specify number of I/O blocks for buffer.\n"},
      {buffer_cnt == 0, 90, "Must specify number of I/O buffers.\n"},
  };
  int rc = 0;
  for (const Check &c : checks) {
    if (c.failed) {
      put_msg(c.line, {c.text});
      rc = -1;
    }
  }
  return trace_end_d("_qelta_vdate_rwopen_args", rc);
}

// The handle is zeroed by calloc, so every pointer and function slot starts null until the open
// chooses it. qelta_name and record_layout_path point into cfg rather than being copied, so cfg
// must outlive the handle. A failure frees whatever had been built and returns null.
qelta_t *_qelta_construct(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                          unsigned short bind_cnt, const qelta_tag_t *tag_tbl,
                          unsigned short tag_cnt,
                          unsigned short blocks_per_buffer_cnt,
                          unsigned short buffer_cnt,
                          const qelta_state_t *state) {
  trace_start("_qelta_construct");
  auto qelta = static_cast<qelta_t *>(std::calloc(1, sizeof(qelta_t)));
  if (qelta == nullptr) {
    unix_error("malloc() failed", "", 46);
    return trace_end_ptr("_qelta_construct", (qelta_t *)nullptr);
  }
  // A zeroed fd would be 0, standard input, which discard would then close.
  qelta->fd = -1;
  qelta->qelta_name = cfg->qelta_name;
  qelta->record_layout_path = cfg->record_layout_path;
  qelta->separators.field_separator = cfg->field_separator;
  qelta->separators.record_separator = cfg->record_separator;
  qelta->separators.separator_escape = cfg->separator_escape;
  qelta->file_name = _qelta_sub_tags(cfg->data_file_path, tag_tbl, tag_cnt);
  // file_name is the tag-substituted path, which the handle owns and _qelta_free releases.
  if (qelta->file_name == nullptr ||
      _qelta_build_binds(qelta, cfg, bind, bind_cnt) == -1) {
    // This must run before _qelta_free, which frees the bind table that the slot search reads.
    free_unseen_slots(qelta, bind, bind_cnt);
    _qelta_free(qelta);
    return trace_end_ptr("_qelta_construct", (qelta_t *)nullptr);
  }
  qelta->buffer_base = _qelta_create_buffers(buffer_cnt, state);
  if (qelta->buffer_base == nullptr) {
    free_unseen_slots(qelta, bind, bind_cnt);
    _qelta_free(qelta);
    return trace_end_ptr("_qelta_construct", (qelta_t *)nullptr);
  }
  // Both the I/O side and the program side start at the first buffer.
  qelta->io_buffer = qelta->buffer_base;
  qelta->app_buffer = qelta->buffer_base;
  qelta->error = Qelta_ok;
  qelta->io_block_cnt = blocks_per_buffer_cnt;
  qelta->format = _qelta_identify_format(qelta->file_name);
  return trace_end_ptr("_qelta_construct", qelta);
}

// The check is case-sensitive and needs at least one character before ".gz": "a.gz" is zipped,
// while ".gz" and "x.GZ" are ascii.
qelta_format_t _qelta_identify_format(const char *fname) {
  PRECONDITION(fname != nullptr);
  trace_start("_qelta_identify_format");
  size_t len = std::strlen(fname);
  if (len >= 4 && std::strcmp(fname + len - 3, ".gz") == 0) {
    trace_end_s("_qelta_identify_format", "Qelta_zipped");
    return Qelta_zipped;
  }
  trace_end_s("_qelta_identify_format", "Qelta_ascii");
  return Qelta_ascii;
}

qelta_buffer_t *_qelta_create_buffers(unsigned short buffer_cnt,
                                      const qelta_state_t *state) {
  PRECONDITION(buffer_cnt > 0);
  PRECONDITION(state != nullptr);
  trace_start("_qelta_create_buffers");
  auto ring = static_cast<qelta_buffer_t *>(
      std::calloc(buffer_cnt, sizeof(qelta_buffer_t)));
  if (ring == nullptr) {
    unix_error("malloc() failed", "", 47);
    return trace_end_ptr("_qelta_create_buffers", (qelta_buffer_t *)nullptr);
  }
  // Each buffer points at the next one and the last points back at the first: a count of 3 links
  // 0→1→2→0, and a count of 1 links the buffer to itself. Every buffer shares the direction's
  // state array.
  for (unsigned short i = 0; i < buffer_cnt; i++) {
    ring[i].buffer_ndx = i;
    ring[i].state = const_cast<qelta_state_t *>(state);
    ring[i].next = &ring[(i + 1) % buffer_cnt];
  }
  return trace_end_ptr("_qelta_create_buffers", ring);
}

int _qelta_read_open_file(qelta_t *qelta) {
  PRECONDITION(qelta != nullptr);
  trace_start("_qelta_read_open_file");
  // When standard input is refused, fd -1 leads to the open failure below, with errno from fcntl
  // or EBADF.
  if (is_std_stream(qelta->file_name))
    qelta->fd = std_stream_usable(STDIN_FILENO, O_WRONLY) ? STDIN_FILENO : -1;
  else
    qelta->fd = open(qelta->file_name, O_RDONLY);
  if (qelta->fd == -1) {
    unix_error("open() failed", "", 61);
    put_msg(62, {"Failed to open file [", qelta->file_name, "] for reading.\n"});
    qelta->error = Qelta_open_failure;
    return trace_end_d("_qelta_read_open_file", -1);
  }
  // The descriptor is already open at this point; on failure, qelta_read_open's discard closes it.
  if (prepare_whole_reads(qelta) == -1 ||
      _qelta_allocate_buffer(qelta, qelta->file_name) == -1)
    return trace_end_d("_qelta_read_open_file", -1);
  // Every buffer starts exhausted, so that the first read refills.
  qelta_buffer_t *buffer = qelta->buffer_base;
  // The do-while visits each buffer exactly once, including a single self-linked one. Buffers
  // without an area get two null pointers.
  do {
    buffer->buf_ptr = buffer->buffer_area_end;
    buffer->buf_ptr_end = buffer->buffer_area_end;
    buffer = buffer->next;
  } while (buffer != qelta->buffer_base);
  // zip_init runs only after the buffer area exists.
  if (qelta->format == Qelta_zipped && zip_init(qelta) == -1)
    return trace_end_d("_qelta_read_open_file", -1);
  // The refill function depends on both the format and the record type chosen before the file was
  // opened.
  _qelta_set_refill_buffer_func(qelta);
  debugf("opened file [%s]\n", qelta->file_name);
  return trace_end_d("_qelta_read_open_file", 0);
}

int _qelta_write_open_file(qelta_t *qelta) {
  PRECONDITION(qelta != nullptr);
  trace_start("_qelta_write_open_file");
  int flags = O_WRONLY | O_CREAT;
  switch (qelta->open_mode) {
  case Qelta_trunc:
    flags |= O_TRUNC;
    break;
  case Qelta_append:
    flags |= O_APPEND;
    break;
  // An unknown mode fails before any file is opened, so an existing file is never truncated by it.
  default:
    put_msg(58, {"Unknown file open mode (", static_cast<int>(qelta->open_mode),
                 ") encountered.\n"});
    return trace_end_d("_qelta_write_open_file", -1);
  }
  // A descriptor that the caller gave (qelta_write_open_fd) is kept.
  if (qelta->fd < 0 && is_std_stream(qelta->file_name))
    qelta->fd = std_stream_usable(STDOUT_FILENO, O_RDONLY) ? STDOUT_FILENO : -1;
  else if (qelta->fd < 0)
    qelta->fd = open(qelta->file_name, flags, 0666);
  if (qelta->fd == -1) {
    unix_error("open() failed", "", 73);
    put_msg(74, {"Failed to open file [", qelta->file_name, "] for writing.\n"});
    qelta->error = Qelta_open_failure;
    return trace_end_d("_qelta_write_open_file", -1);
  }
  if (_qelta_allocate_buffer(qelta, qelta->file_name) == -1)
    return trace_end_d("_qelta_write_open_file", -1);
  // Write buffers start empty, with the whole area between buf_ptr and buf_ptr_end free for
  // records.
  qelta_buffer_t *buffer = qelta->buffer_base;
  do {
    buffer->buf_ptr = buffer->buffer_area;
    buffer->buf_ptr_end = buffer->buffer_area_end;
    buffer = buffer->next;
  } while (buffer != qelta->buffer_base);
  qelta->error = Qelta_ok;
  qelta->record_cnt = 0;
  debugf("opened file [%s]\n", qelta->file_name);
  return trace_end_d("_qelta_write_open_file", 0);
}

// The buffer size is st_blksize, raised to at least 1024, times the configured block count. For
// example, 4096 × 8 gives 32768 bytes, and st_blksize 512 with 8 blocks gives 8192. The area gets
// kBufferSlack more bytes.
int _qelta_allocate_buffer(qelta_t *qelta, const char *fname) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(fname != nullptr);
  trace_start("_qelta_allocate_buffer");
  struct stat st;
  if (fstat(qelta->fd, &st) == -1) {
    unix_error("fstat() failed", "", 51);
    return trace_end_d("_qelta_allocate_buffer", -1);
  }
  qelta->io_block_length = st.st_blksize >= static_cast<blksize_t>(kMinIoBlock)
                               ? static_cast<size_t>(st.st_blksize)
                               : kMinIoBlock;
  qelta->buffer_length = qelta->io_block_length * qelta->io_block_cnt;
  debugf("I/O block length %u * block count %u = buffer length %u\n",
         static_cast<unsigned>(qelta->io_block_length),
         static_cast<unsigned>(qelta->io_block_cnt),
         static_cast<unsigned>(qelta->buffer_length));
  // Only the first buffer of the ring is ever read or written, so it is the
  // only one that gets an area; the others stay empty headers.
  qelta_buffer_t *first = qelta->buffer_base;
  first->buffer_area =
      static_cast<char *>(std::malloc(qelta->buffer_length + kBufferSlack));
  if (first->buffer_area == nullptr) {
    unix_error("malloc() failed", "", 77);
    return trace_end_d("_qelta_allocate_buffer", -1);
  }
  // The end marks the data limit, so the slack bytes stay past it.
  first->buffer_area_end = first->buffer_area + qelta->buffer_length;
  return trace_end_d("_qelta_allocate_buffer", 0);
}

// Four combinations of format and record type give the four refill functions.
int _qelta_set_refill_buffer_func(qelta_t *qelta) {
  PRECONDITION(qelta != nullptr);
  trace_start("_qelta_set_refill_buffer_func");
  bool delimited = qelta->record_type == Qelta_delimited;
  if (qelta->format == Qelta_zipped)
    qelta->buffer_func = delimited ? _qelta_refill_zipped_buffer
                                   : _qelta_var_rec_refill_zipped_buffer;
  else
    qelta->buffer_func = delimited ? _qelta_refill_ascii_buffer
                                   : _qelta_var_rec_refill_ascii_buffer;
  return trace_end_d("_qelta_set_refill_buffer_func", 0);
}

// Only frees memory: the caller must already have closed the descriptor and ended any zlib stream.
// Every pointer may still be null from calloc, so a partly built handle can be freed too.
void _qelta_free(qelta_t *qelta) {
  PRECONDITION(qelta != nullptr);
  trace_start("_qelta_free");
  // A ring that was never created is skipped; within a ring, buffers that have no area pass a null
  // pointer to free.
  if (qelta->buffer_base != nullptr) {
    qelta_buffer_t *buffer = qelta->buffer_base;
    do {
      std::free(buffer->buffer_area);
      buffer = buffer->next;
    } while (buffer != qelta->buffer_base);
    std::free(qelta->buffer_base);
  }
  std::free(qelta->zipped_buffer);
  std::free(qelta->zstream);
  std::free(qelta->bind);
  std::free(qelta->sorted_bind);
  std::free(qelta->overflow);
  std::free(qelta->packet.bytes);
  std::free(qelta->file_name);
  std::free(qelta);
  trace_end_void("_qelta_free");
}

// The direction is read from the state that the ring was built with. A handle without a ring
// counts as input.
bool qelta_is_output(const qelta_t *qelta) {
  PRECONDITION(qelta != nullptr);
  return qelta->buffer_base != nullptr &&
         qelta->buffer_base->state == write_state;
}
