// Clips opened ahead of the one who shows them. Whoever opens a clip just before a job
// needs it (a task's project build, the job's clip check) can leave the opened source
// here; the next opening of the same file with the same open options takes it instead
// of opening and probing the file again. A check under way announces its file first,
// so that an opening of that file waits for the check's source rather than making its
// own beside it.
#pragma once

#include <cstdint>
#include <string>

#include "media/VideoSource.h"

namespace qv {

// The options a show's slides open their clips with when the show is rendered for
// output: hardware decoding where there is some, and the decoder's own threads.
TVideoOpenOptions RenderClipOpenOptions();

// As GetVideoParams; a file not yet in the parameter cache is opened with the options
// and its source kept for the next opening of the file.
TVideoParams GetVideoParamsKeepingSource(const std::u16string& fileName, const TVideoOpenOptions& options);

// Sources held at most; a full store refuses more (the caller releases its source).
constexpr int32_t kOpenedClipLimit = 2;

// Leaves an opened source (taking a reference of its own) for the file; owner tells
// whose sources ReleaseOpenedClips drops later. False when the store is full or
// already holds one for the file.
bool KeepOpenedClip(const std::u16string& fileName, const TVideoOpenOptions& options, TVideoSource* source,
                    const void* owner = nullptr);
// The source left for the file with these options (one reference for the caller), or
// nil. While the file is announced, waits until its check is over before looking
// (unless told not to: the check itself), so that a source left before the check goes
// to the check and not past it.
TVideoSource* TakeOpenedClip(const std::u16string& fileName, const TVideoOpenOptions& options, bool wait = true);
// A check of the file is under way: takers wait until it ends.
void AnnounceOpenedClip(const std::u16string& fileName);
// The announced check is over (its source kept or not).
void EndAnnouncedClip(const std::u16string& fileName);
// Waits while a check of the file is under way; false when none was.
bool WaitForAnnouncedClip(const std::u16string& fileName);
// Drops the sources an owner left and nobody took.
void ReleaseOpenedClips(const void* owner);
// Sources held.
int32_t OpenedClipCount();

// Drops every source held (at the end, before the decoders' libraries go).
void FinalizeOpenedClips();

}  // namespace qv
