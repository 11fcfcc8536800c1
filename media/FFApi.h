// The FFmpeg functions the program calls, as pointers bound by name when each library
// is loaded (FFLoader.cpp). Only the media sources include this header: it pulls in
// FFmpeg's own headers, whose structures and constants are used as they are. Call
// through ff::name(...); the program never links FFmpeg.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// One list per library: every name in it must be exported, or the library is refused.
#define QV_FF_AVUTIL_FUNCS(X)                                                                 \
  X(av_buffer_create) X(av_buffer_get_opaque) X(av_buffer_ref) X(av_buffer_unref) X(av_compare_ts) X(av_dict_get) X(av_display_rotation_get) \
  X(av_display_rotation_set) X(av_fast_malloc) X(av_frame_alloc) X(av_frame_free)             \
  X(av_frame_get_buffer) X(av_frame_get_side_data) X(av_frame_make_writable) X(av_frame_unref) \
  X(av_frame_move_ref) X(av_frame_ref)                                                                      \
  X(av_free) X(av_freep) X(av_get_bytes_per_sample) X(av_channel_layout_default)             \
  X(av_channel_layout_copy) X(av_channel_layout_uninit) X(av_channel_layout_compare)         \
  X(av_hwdevice_ctx_create) X(av_hwdevice_find_type_by_name) X(av_hwdevice_get_type_name)    \
  X(av_hwframe_transfer_data) X(av_image_fill_arrays) X(av_image_get_buffer_size) X(av_malloc) \
  X(av_opt_set) X(av_opt_set_int) X(av_pix_fmt_desc_get) X(av_realloc) X(av_reduce) X(av_rescale_q)           \
  X(av_samples_get_buffer_size) X(av_strdup) X(av_strerror) X(av_log_set_callback)           \
  X(av_log_format_line2)

// The names stand side by side with no separator, so the macro passed as X must bring its own
// semicolon or comma. sws_getCachedContext may free the context it is given and return another, so
// the caller must keep the returned pointer in place of the old one.
#define QV_FF_SWSCALE_FUNCS(X) \
  X(sws_getCachedContext) X(sws_scale) X(sws_freeContext) X(sws_alloc_context) X(sws_init_context)

// swr_alloc_set_opts2 hands back the context through its first argument and returns an error code;
// the context must then pass swr_init before swr_convert can use it.
#define QV_FF_SWRESAMPLE_FUNCS(X) X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free)

// A name belongs to the library that exports it, whatever its prefix: the av_packet functions come
// from libavcodec, though av_malloc and av_free are in the avutil list.
#define QV_FF_AVCODEC_FUNCS(X)                                                                \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_rescale_ts) X(av_packet_move_ref) \
  X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_close) X(avcodec_find_decoder) \
  X(avcodec_find_encoder_by_name) X(avcodec_flush_buffers) X(avcodec_open2)                  \
  X(avcodec_parameters_from_context) X(avcodec_parameters_to_context) X(avcodec_receive_frame) \
  X(avcodec_receive_packet) X(avcodec_send_frame) X(avcodec_send_packet)

// Inline functions of the headers, such as avio_tell, cannot be listed, as there is no exported
// symbol to bind. avio_context_free does not free the context's buffer, which is why
// TFFAVStream::Close frees that first.
#define QV_FF_AVFORMAT_FUNCS(X)                                                               \
  X(av_guess_format) X(av_interleaved_write_frame) X(av_read_frame) X(av_seek_frame)         \
  X(av_write_trailer) X(avformat_alloc_context) X(avformat_alloc_output_context2)            \
  X(avformat_close_input) X(avformat_find_stream_info) X(avformat_free_context)              \
  X(avformat_new_stream) X(avformat_open_input) X(avformat_write_header) X(avio_alloc_context) \
  X(avio_closep) X(avio_context_free) X(avio_feof) X(av_stream_get_side_data)                \
  X(av_stream_new_side_data) X(avformat_flush) X(avio_seek)                       \
  X(av_index_search_timestamp)

// avfilter_graph_parse_ptr changes the lists of open inputs and outputs it is given; what is left
// in them is still the caller's to free with avfilter_inout_free.
#define QV_FF_AVFILTER_FUNCS(X)                                                               \
  X(av_buffersink_get_frame) X(av_buffersrc_add_frame) X(avfilter_get_by_name)               \
  X(avfilter_graph_alloc) X(avfilter_graph_config) X(avfilter_graph_create_filter)           \
  X(avfilter_graph_free) X(avfilter_graph_parse_ptr) X(avfilter_inout_alloc)                 \
  X(avfilter_inout_free)

namespace qv::ff {

// For av_malloc this gives "extern decltype(&::av_malloc) av_malloc;", a pointer taking a size_t
// and returning void*. The leading :: names FFmpeg's global function rather than the pointer of
// the same name here. Types come from the headers at compile time, while binding by name checks no
// signature, so the loaded libraries must match these headers.
#define QV_FF_DECLARE_POINTER(name) extern decltype(&::name) name;
// Each line becomes one declaration per listed name, ended by the semicolon inside the macro.
// These are only declarations: every pointer that is used needs one definition in a source file. A
// call through ff:: to an unlisted function does not compile.
QV_FF_AVUTIL_FUNCS(QV_FF_DECLARE_POINTER)
QV_FF_SWSCALE_FUNCS(QV_FF_DECLARE_POINTER)
QV_FF_SWRESAMPLE_FUNCS(QV_FF_DECLARE_POINTER)
QV_FF_AVCODEC_FUNCS(QV_FF_DECLARE_POINTER)
QV_FF_AVFORMAT_FUNCS(QV_FF_DECLARE_POINTER)
QV_FF_AVFILTER_FUNCS(QV_FF_DECLARE_POINTER)
#undef QV_FF_DECLARE_POINTER

}  // namespace qv::ff
