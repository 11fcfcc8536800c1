/*
 * Turns FFmpeg error codes into words and writes the FFmpeg layer's lines to the program's log.
 * AVErrorText searches three constant tables in a fixed order, FFmpeg's own tags first, then the
 * negated socket numbers, then the negated errno values, and falls back to a text with the bare
 * number. FFmpegErrorText wraps that result in the "ffmpeg: " mark, and the two log functions pass
 * the finished line to the global log. The functions here keep no state between calls, so the only
 * order that matters is the order of the tables.
 */
#include "media/FFErrorText.h"

#include <cerrno>

#include "core/Log.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/FFApi.h"

namespace qv {

namespace {

// One row of a lookup table. The tables are searched from top to bottom, so they need no sorting,
// and a row may be added anywhere as long as its code is not already used above it.
struct TErrorRow {
  // The code exactly as FFmpeg returns it, which is a negative number. A positive errno value
  // would not match any row.
  int32_t Code;
  // A string literal, so the pointer stays valid for the whole run and FindRow can hand it out
  // without a copy. AVErrorText decodes it as UTF-8.
  const char* Text;
};

// FFmpeg's own error tags, with the texts of FFmpeg's error table.
const TErrorRow kFFErrors[] = {
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
};

// Windows Sockets errors, negated: FFmpeg builds for Windows report network failures
// with these numbers, and stored logs or task files may carry them.
const TErrorRow kSocketErrors[] = {
    {-10004, "Interrupted function call"},
    {-10009, "File handle is not valid"},
    {-10013, "Permission denied"},
    {-10014, "Bad address"},
    {-10022, "Invalid argument / Invalid data found when processing input"},
    {-10024, "Too many open files"},
    {-10063, "Name too long"},
    {-10066, "Directory not empty"},
    {-10062, "Cannot translate name"},
    {-10071, "Item is remote"},
    {-10068, "Too many users"},
    {-10038, "Socket operation on nonsocket"},
    {-10039, "Destination address required"},
    {-10040, "Message too long"},
    {-10041, "Protocol wrong type for socket"},
    {-10042, "Bad protocol option"},
    {-10043, "Protocol not supported"},
    {-10044, "Socket type not supported"},
    {-10045, "Operation not supported"},
    {-10046, "Protocol family not supported"},
    {-10047, "Address family not supported by protocol family"},
    {-10048, "Address already in use"},
    {-10049, "Cannot assign requested address"},
    {-10050, "Network is down"},
    {-10051, "Network is unreachable"},
    {-10052, "Network dropped connection on reset"},
    {-10053, "Software caused connection abort"},
    {-10054, "Connection reset by peer"},
    {-10055, "No buffer space available"},
    {-10056, "Socket is already connected"},
    {-10057, "Socket is not connected"},
    {-10058, "Cannot send after socket shutdown"},
    {-10059, "Too many references"},
    {-10060, "Connection timed out"},
    {-10061, "Connection refused"},
    {-10064, "Host is down"},
    {-10065, "No route to host"},
    {-10037, "Operation already in progress"},
    {-10036, "Operation now in progress"},
    {-10070, "Stale file handle reference"},
    {-10069, "Disk quota exceeded"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10067, "WSAEPROCLIM"},
    {-10101, "WSAEDISCON"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
};

// System errors as FFmpeg reports them (AVERROR(errno)). Keyed by the errno names,
// whose numbers are this system's.
const TErrorRow kErrnoErrors[] = {
    {-ENOENT, "No such file or directory"},
    {-ESRCH, "No such process"},
    {-EINTR, "Interrupted function call"},
    {-EIO, "I/O error"},
    {-ENXIO, "No such device or address"},
    {-E2BIG, "Arg list too long"},
    {-ENOEXEC, "Exec format error"},
    {-EBADF, "Bad file descriptor"},
    {-ECHILD, "No child processes"},
    {-EAGAIN, "Resource temporarily unavailable / Try again"},
    {-ENOMEM, "Not enough space / Out of memory"},
    {-EACCES, "Permission denied"},
    {-EFAULT, "Bad address"},
    {-EBUSY, "Device or resource busy"},
    {-EEXIST, "File exists"},
    {-EXDEV, "Improper link"},
    {-ENODEV, "No such device"},
    {-ENOTDIR, "Not a directory"},
    {-EISDIR, "Is a directory"},
    {-EINVAL, "Invalid argument / Invalid data found when processing input"},
    {-ENFILE, "Too many open files in system / File table overflow"},
    {-EMFILE, "Too many open files"},
    {-ENOTTY, "Inappropriate I/O control operation / Not a typewriter"},
    {-EFBIG, "File too large"},
    {-ENOSPC, "No space left on device"},
    {-ESPIPE, "Invalid seek"},
    {-EROFS, "Read-only file system"},
    {-EMLINK, "Too many links"},
    {-EPIPE, "Broken pipe"},
    {-EDOM, "Domain error"},
    {-ERANGE, "Result too large"},
    {-EDEADLK, "Resource deadlock avoided"},
    {-ENAMETOOLONG, "Filename too long"},
    {-ENOLCK, "No locks available"},
    {-ENOSYS, "Function not implemented"},
    {-ENOTEMPTY, "Directory not empty"},
    {-EILSEQ, "Illegal byte sequence"},
    {-EADDRINUSE, "Address already in use"},
    {-EAFNOSUPPORT, "Address family not supported by protocol"},
    {-EALREADY, "Connection already in progress"},
    {-ECANCELED, "Operation canceled"},
    {-ECONNABORTED, "Connection aborted"},
    {-ECONNREFUSED, "Connection refused"},
    {-ECONNRESET, "Connection reset"},
    {-EDESTADDRREQ, "Destination address required"},
    {-EHOSTUNREACH, "Host is unreachable"},
    {-EINPROGRESS, "Operation in progress"},
    {-EISCONN, "Socket is connected"},
    {-ELOOP, "Too many levels of symbolic links"},
    {-EMSGSIZE, "Message too long"},
    {-ENETDOWN, "Network is down"},
    {-ENETRESET, "Connection aborted by network"},
    {-ENETUNREACH, "Network unreachable"},
    {-ENOBUFS, "No buffer space available"},
    {-ENOPROTOOPT, "Protocol not available"},
    {-ENOTCONN, "The socket is not connected"},
    {-ENOTSOCK, "Not a socket"},
    {-EOPNOTSUPP, "Operation not supported on socket"},
    {-EOVERFLOW, "Value too large for defined data type"},
    {-EOWNERDEAD, "Owner died"},
    {-EPROTO, "Protocol error"},
    {-EPROTONOSUPPORT, "Protocol not supported"},
    {-EPROTOTYPE, "Protocol wrong type for socket"},
    {-ETIMEDOUT, "Connection timed out"},
};

// The array is taken by reference so that its length N is deduced from the table itself. Adding or
// removing rows therefore needs no count to be kept in step, and the same search serves tables of
// different length.
template <std::size_t N>
const char* FindRow(const TErrorRow (&rows)[N], int32_t code) {
  // A plain linear search, where the first match wins. If two errno names share one number on some
  // system, the upper row gives the text and the lower one is simply not reached.
  for (const TErrorRow& r : rows)
    if (r.Code == code) return r.Text;
  // Null means "not in this table" and lets AVErrorText go on to the next one.
  return nullptr;
}

}  // namespace

// Builds "prefix: text" for a code. With prefix "open" and code -ENOENT the first two tables miss,
// the errno table matches, and the result is "open: No such file or directory". With an empty
// prefix and -10061 the result is just "Connection refused".
std::u16string AVErrorText(const std::u16string& prefix, int32_t code) {
  // FFmpeg's tags are packed from four characters or are similarly large numbers, such as
  // AVERROR_EOF at -541478725, so they lie far from the small errno range and from the socket
  // range.
  const char* text = FindRow(kFFErrors, code);
  // Each later search runs only while text is still null, so a match in an earlier table is never
  // replaced.
  if (!text) text = FindRow(kSocketErrors, code);
  if (!text) text = FindRow(kErrnoErrors, code);
  // The plus signs bind tighter than the conditional, so the whole "Error number ... occurred"
  // chain belongs to the last branch. Code 0 and positive codes end here as well, since the tables
  // hold negative codes: 5 gives "Error number 5 occurred".
  std::u16string result = text ? UTF8ToUnicode(text) : u"Error number " + IntToText(code) + u" occurred";
  // An empty prefix also drops the colon, so the text does not begin with ": ".
  return prefix.empty() ? result : prefix + u": " + result;
}

// The one place that adds the mark. FFLoader.cpp uses it for its load errors too, so a change here
// alters those texts as well as the log lines.
std::u16string FFmpegText(const std::u16string& what) { return u"ffmpeg: " + what; }

// The mark goes on last, around the prefixed text: what "read" with AVERROR_EOF becomes "ffmpeg:
// read: End of file".
std::u16string FFmpegErrorText(const std::u16string& what, int32_t code) {
  return FFmpegText(AVErrorText(what, code));
}

// Adds the mark itself, so callers pass the bare message. A text that already went through
// FFmpegText has to go straight to the log, or it would carry the mark twice.
void LogFFmpeg(const std::u16string& what) { GetGlobalLog()->Log(FFmpegText(what)); }

// For failures that come with an FFmpeg return code. The code must be the negative value as
// returned, not its absolute value, or the line shows only a number.
void LogFFmpegError(const std::u16string& what, int32_t code) { GetGlobalLog()->Log(FFmpegErrorText(what, code)); }

}  // namespace qv
