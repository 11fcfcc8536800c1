// Direct3D 11 stand-in: textures, buffers and their views; mapping, updating and
// copying resources.
#include <algorithm>
#include <cstring>

#include "platform/D3D11Internal.h"

namespace qv::platform {

// A staging texture has no GL texture but gains a PBO once something was copied into it, so either
// name being set means there are GL objects to delete.
ID3D11Texture2D::~ID3D11Texture2D() {
  if (!FGL && !FPBO) {
    // CreateTexture2D puts a texture that waits for GL into FWaiting without an AddRef, so the
    // device has to be told before this memory goes away.
    FDevice->Unwait(this);
    return;
  }
  TDeviceScope scope(FDevice);
  // GL names can be deleted only with a context of the device current; the rest of the destructor
  // runs either way.
  if (scope.Current()) {
    const TGLFunctions& gl = scope.GL();
    if (FFence) gl.DeleteSync(static_cast<GLsync>(FFence));
    if (FPBO) gl.DeleteBuffers(1, &FPBO);
    if (FGL) gl.DeleteTextures(1, &FGL);
  }
  FDevice->ForgetTexture(FId);
}

// Staging textures have one level and no padding between rows, so this is the size of both
// FStaging and the PBO: 640 x 480 at 4 bytes per pixel gives 1228800.
size_t ID3D11Texture2D::StagingBytes() const { return size_t(FDesc.Width) * FDesc.Height * DXGIFormatBytes(FDesc.Format); }

namespace {

// Waits for the copy into a staging texture's PBO and maps it; null on failure.
void* MapPBO(const TGLFunctions& gl, GLuint pbo, void*& fence, size_t bytes) {
  // The fence is used up here whatever the outcome: deleted and nulled, so a second map of the
  // same copy doesn't wait again and the destructor doesn't delete it twice.
  if (fence) {
    GLsync sync = static_cast<GLsync>(fence);
    GLenum r;
    // The flush bit sends the fence to the driver if it is still queued in this context; without
    // it the wait might never end. Each wait lasts up to one second (the timeout is in
    // nanoseconds) and is repeated until the fence is signalled or the wait fails.
    do r = gl.ClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
    while (r == GL_TIMEOUT_EXPIRED);
    gl.DeleteSync(sync);
    fence = nullptr;
    if (r == GL_WAIT_FAILED) return nullptr;
  }
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
  // Mapped for writing as well as reading, because the caller may have asked for a read-write map
  // and what it writes must stay in the PBO for the next map.
  void* p = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT | GL_MAP_WRITE_BIT);
  // The mapping belongs to the buffer object and outlasts the binding. Leaving the PBO bound would
  // turn the pointer of a later ReadPixels or GetTexImage into an offset into it.
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return p;
}

void UnmapPBO(const TGLFunctions& gl, GLuint pbo) {
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
  gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

}  // namespace

// Brings the newest contents back to the CPU copy when the last copy went to the PBO. FInPBO says
// which of the two is current, so callers run this before they read FStaging or write part of it.
void ID3D11Texture2D::PBOToStaging(const TGLFunctions& gl) {
  if (!FInPBO) return;
  // Cleared before the map is tried: if mapping fails, FStaging keeps its older bytes and counts
  // as current from then on.
  FInPBO = false;
  if (void* p = MapPBO(gl, FPBO, FFence, StagingBytes())) {
    std::memcpy(FStaging.data(), p, StagingBytes());
    UnmapPBO(gl, FPBO);
  }
}

ID3D11Texture3D::~ID3D11Texture3D() {
  if (!FGL) {
    FDevice->Unwait(this);
    return;
  }
  TDeviceScope scope(FDevice);
  if (scope.Current()) scope.GL().DeleteTextures(1, &FGL);
  FDevice->ForgetTexture(FId);
}

// A buffer made before GL was there has only its CPU copy and perhaps a place in FWaiting;
// otherwise its GL buffer goes too, and the lanes' caches with it.
ID3D11Buffer::~ID3D11Buffer() {
  if (!FGL) {
    FDevice->Unwait(this);
    return;
  }
  TDeviceScope scope(FDevice);
  if (scope.Current()) scope.GL().DeleteBuffers(1, &FGL);
  // GL may hand a deleted name to the next buffer. A cache that still held the number would take
  // the new buffer for one already bound and skip the bind, so every lane has to send its state
  // again.
  if (FDevice->FState) FDevice->FState->InvalidateCaches();
}

// Keeps one dirty range that covers all writes since the last upload, at the price of some clean
// bytes between them: writes to [0, 16) and [240, 256) leave [0, 256). An empty range changes
// nothing, not even the version.
void ID3D11Buffer::MarkWritten(uint64_t lo, uint64_t hi) {
  if (hi <= lo) return;
  // Lo at or above Hi means nothing is dirty, so the old bounds must not be merged in; a merge
  // with 0, 0 would stretch each range down to byte 0.
  if (FDirtyHi <= FDirtyLo) {
    FDirtyLo = lo;
    FDirtyHi = hi;
  } else {
    FDirtyLo = std::min(FDirtyLo, lo);
    FDirtyHi = std::max(FDirtyHi, hi);
  }
  // IndexRange compares this number to tell whether its cached result still fits the contents, so
  // whatever changes FShadow after creation has to come through here.
  ++FVersion;
}

// Finds the lowest and highest vertex index among count indices of size bytes, where first is a
// byte offset and not an index number. The last answer is kept, so repeated draws of the same
// range don't scan again. The caller must keep the range inside the buffer, as it isn't checked
// here.
void ID3D11Buffer::IndexRange(uint64_t first, uint64_t count, uint32_t size, uint32_t& lowest, uint32_t& highest) {
  auto& c = FIndexRange;
  if (c.Version != FVersion || c.First != first || c.Count != count || c.Size != size) {
    // The starting values lose to any index read: 16-bit indices 7, 3, 9 give 3 and 9.
    uint32_t lo = ~0u, hi = 0;
    const uint8_t* p = FShadow.data() + first;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t v;
      if (size == 2) {
        uint16_t w;
        // Copied rather than read through a cast pointer, since first need not be a multiple of
        // the index size.
        std::memcpy(&w, p + i * 2, 2);
        v = w;
      } else {
        std::memcpy(&v, p + i * 4, 4);
      }
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // With no indices lo would still be the largest 32-bit value, so an empty range is stored as 0
    // to 0.
    c = {FVersion, first, count, size, count ? lo : 0, hi};
  }
  lowest = c.Lowest;
  highest = c.Highest;
}

// Only the overlap of the requested bytes and the dirty range is sent. With [100, 500) dirty, a
// request for [0, 300) sends [100, 300) and leaves [300, 500) for a later draw.
void TDeviceState::Upload(const TGLFunctions& gl, ID3D11Buffer* b, uint64_t lo, uint64_t hi) {
  if (b->FDirtyHi <= b->FDirtyLo) return;
  uint64_t from = std::max(lo, b->FDirtyLo), to = std::min(hi, b->FDirtyHi);
  if (to <= from) return;
  // The copy-write target isn't read by draws and isn't part of a vertex array, so binding here
  // leaves the cached vertex, index and uniform bindings true.
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, b->FGL);
  // BufferData replaces the whole store, so it is right only when every byte is sent; a partial
  // upload would lose the rest. Buffers under 64 KiB take the plain path even when discarded.
  if (b->FDiscarded && from == 0 && to == b->FDesc.ByteWidth && to >= 65536) {
    // All of a discarded buffer: a new store, so the GPU need not finish with the old.
    gl.BufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(to), b->FShadow.data(), GL_DYNAMIC_DRAW);
  } else {
    gl.BufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(from), GLsizeiptr(to - from), b->FShadow.data() + from);
  }
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
  ++gCounters.BufferUploads;
  gCounters.BufferBytesUploaded += to - from;
  // One range can shrink only from its ends. With [0, 1000) dirty, sending [0, 256) leaves [256,
  // 1000) and sending [600, 1000) leaves [0, 600), but sending [400, 600) leaves it whole, and
  // those bytes go again later.
  if (from <= b->FDirtyLo) b->FDirtyLo = to;
  else if (to >= b->FDirtyHi) b->FDirtyHi = from;
  // The discard mark lasts until everything dirty has been sent; only then is the range put back
  // to its empty form.
  if (b->FDirtyHi <= b->FDirtyLo) {
    b->FDirtyLo = b->FDirtyHi = 0;
    b->FDiscarded = false;
  }
}

// A view holds a reference on its resource for its whole life, so a texture stays alive while a
// view of it is bound, even after the program has released the texture itself.
ID3D11View::ID3D11View(ID3D11Device* device, ID3D11Resource* resource)
    : ID3D11DeviceChild(device), FResource(resource) {
  FResource->AddRef();
}
ID3D11View::~ID3D11View() { FResource->Release(); }


// Takes one of three ways: a staging texture gets CPU memory only, a texture made while the device
// waits for GL keeps its contents in FKept, and otherwise the GL texture is made at once. On
// failure *out stays null.
D3DResult ID3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                        ID3D11Texture2D** out) {
  if (out) *out = nullptr;
  if (!desc || !out) return D3DERR_INVALIDARG;
  // A format without a GL counterpart comes back with Bytes 0, which the next check turns into an
  // invalid argument.
  TGLFormat fmt = GLFormatOf(desc->Format);
  if (!fmt.Bytes || desc->Width < 1 || desc->Height < 1 || desc->Width > 16384 || desc->Height > 16384 ||
      desc->ArraySize != 1 || desc->SampleDesc.Count != 1)
    return D3DERR_INVALIDARG;
  D3D11_TEXTURE2D_DESC d = *desc;
  uint32_t full = FullMipCount(d.Width, d.Height);
  // Zero asks for the full chain, and a larger number than the chain has is cut to it: 256 x 64
  // has 9 levels, from 256 x 64 down to 1 x 1.
  if (d.MipLevels == 0 || d.MipLevels > full) d.MipLevels = full;
  if (d.Usage == D3D11_USAGE_STAGING && (d.BindFlags != 0 || d.MipLevels != 1)) return D3DERR_INVALIDARG;
  {
    TD3DLockGuard lock;
    if (FRemoved) return FRemoved;
    if (Waits() || d.Usage == D3D11_USAGE_STAGING) {
      // Staging textures live in CPU memory; others wait with their contents for GL.
      auto* tex = new ID3D11Texture2D(this, d);
      if (d.Usage == D3D11_USAGE_STAGING) {
        // Zero-filled first, so a texture made without initial data reads as zeros. Initial rows
        // are then packed tightly, dropping any padding in the caller's pitch.
        tex->FStaging.assign(size_t(d.Width) * d.Height * fmt.Bytes, 0);
        if (initial && initial->pSysMem)
          for (uint32_t y = 0; y < d.Height; ++y)
            std::memcpy(&tex->FStaging[size_t(y) * d.Width * fmt.Bytes],
                        static_cast<const uint8_t*>(initial->pSysMem) + size_t(y) * initial->SysMemPitch,
                        size_t(d.Width) * fmt.Bytes);
      } else {
        // One entry for each level. An entry stays empty when no data was given for it, which
        // keeps an undefined level apart from one filled with zeros.
        tex->FKept.resize(d.MipLevels);
        for (uint32_t level = 0; initial && level < d.MipLevels; ++level) {
          if (!initial[level].pSysMem) continue;
          const uint32_t w = std::max(1u, d.Width >> level), h = std::max(1u, d.Height >> level);
          const size_t row = size_t(w) * fmt.Bytes;
          std::vector<uint8_t>& kept = tex->FKept[level];
          kept.resize(row * h);
          for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&kept[y * row], static_cast<const uint8_t*>(initial[level].pSysMem) +
                                            size_t(y) * initial[level].SysMemPitch, row);
        }
        // No reference is taken for the list; the destructor calls Unwait for a texture that goes
        // before it got a GL object.
        FWaiting.push_back(tex);
      }
      *out = tex;
      return D3D_OK;
    }
  }
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  auto* tex = new ID3D11Texture2D(this, d);
  if (!MakeGLTexture(scope.GL(), tex, initial)) {
    // The GL name was generated before the failure, so letting go of the object here also deletes
    // the texture through its destructor.
    tex->Release();
    return D3DERR_OUTOFMEMORY;
  }
  *out = tex;
  return D3D_OK;
}

// Allocates every level, with data where some was given, and reports success by the GL error
// state. The name is stored in the object first, so the destructor can free it after a failure.
bool ID3D11Device::MakeGLTexture(const TGLFunctions& gl, ID3D11Texture2D* tex, const D3D11_SUBRESOURCE_DATA* initial) {
  const D3D11_TEXTURE2D_DESC& d = tex->FDesc;
  const TGLFormat fmt = GLFormatOf(d.Format);
  // Reads off an error left by earlier calls, so that it isn't blamed on this texture by the check
  // at the end.
  gl.GetError();
  gl.GenTextures(1, &tex->FGL);
  // Work is done on a unit of its own, so the textures bound for draws, and the cache that records
  // them, stay as they are.
  gl.ActiveTexture(kWorkUnit);
  gl.BindTexture(GL_TEXTURE_2D, tex->FGL);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // GL's default maximum level is 1000. Without this limit a texture with fewer levels than its
  // full chain would be incomplete and couldn't be sampled with mipmaps.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(d.MipLevels - 1));
  // GL expects rows to start on 4-byte boundaries by default, which would skew tightly packed rows
  // such as 3 pixels of a 1-byte format.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (uint32_t level = 0; level < d.MipLevels; ++level) {
    uint32_t w = std::max(1u, d.Width >> level), h = std::max(1u, d.Height >> level);
    const void* data = nullptr;
    if (initial && initial[level].pSysMem) {
      data = initial[level].pSysMem;
      // GL counts the row length in pixels and Direct3D in bytes: a pitch of 1024 with 4-byte
      // pixels becomes 256.
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(initial[level].SysMemPitch / fmt.Bytes));
    }
    gl.TexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(fmt.Internal), static_cast<GLsizei>(w),
                  static_cast<GLsizei>(h), 0, fmt.Format, fmt.Type, data);
    // Reset after each level, since unpack state stays in the context and would apply to the next
    // upload too.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  return gl.GetError() == GL_NO_ERROR;
}

// Works as CreateTexture2D does, but with a single level and no staging kind; a level count of 0
// is taken as 1.
D3DResult ID3D11Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                        ID3D11Texture3D** out) {
  if (out) *out = nullptr;
  if (!desc || !out) return D3DERR_INVALIDARG;
  TGLFormat fmt = GLFormatOf(desc->Format);
  if (!fmt.Bytes || desc->Width < 1 || desc->Height < 1 || desc->Depth < 1 || desc->Width > 2048 ||
      desc->Height > 2048 || desc->Depth > 2048 || desc->MipLevels > 1 || desc->Usage == D3D11_USAGE_STAGING)
    return D3DERR_INVALIDARG;
  D3D11_TEXTURE3D_DESC d = *desc;
  d.MipLevels = 1;
  {
    TD3DLockGuard lock;
    if (FRemoved) return FRemoved;
    if (Waits()) {
      auto* tex = new ID3D11Texture3D(this, d);
      if (initial && initial->pSysMem) {
        const size_t row = size_t(d.Width) * fmt.Bytes;
        // Slices lie one after another without padding, so the row y of slice z starts at (z *
        // Height + y) * row, whatever pitches the caller used.
        tex->FKept.resize(row * d.Height * d.Depth);
        for (uint32_t z = 0; z < d.Depth; ++z)
          for (uint32_t y = 0; y < d.Height; ++y)
            std::memcpy(&tex->FKept[(size_t(z) * d.Height + y) * row],
                        static_cast<const uint8_t*>(initial->pSysMem) + size_t(z) * initial->SysMemSlicePitch +
                            size_t(y) * initial->SysMemPitch,
                        row);
      }
      FWaiting.push_back(tex);
      *out = tex;
      return D3D_OK;
    }
  }
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  auto* tex = new ID3D11Texture3D(this, d);
  if (!MakeGLTexture(scope.GL(), tex, initial)) {
    tex->Release();
    return D3DERR_OUTOFMEMORY;
  }
  *out = tex;
  return D3D_OK;
}

bool ID3D11Device::MakeGLTexture(const TGLFunctions& gl, ID3D11Texture3D* tex, const D3D11_SUBRESOURCE_DATA* initial) {
  const D3D11_TEXTURE3D_DESC& d = tex->FDesc;
  const TGLFormat fmt = GLFormatOf(d.Format);
  gl.GetError();
  gl.GenTextures(1, &tex->FGL);
  gl.ActiveTexture(kWorkUnit);
  gl.BindTexture(GL_TEXTURE_3D, tex->FGL);
  gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
  gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const void* data = initial ? initial->pSysMem : nullptr;
  if (data) {
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(initial->SysMemPitch / fmt.Bytes));
    // GL wants the distance between slices in rows: a slice pitch of 16384 over a row pitch of 256
    // gives 64. Zero tells GL to use the texture's own height, and also avoids a division by zero.
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT,
                   initial->SysMemPitch ? static_cast<GLint>(initial->SysMemSlicePitch / initial->SysMemPitch) : 0);
  }
  gl.TexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(fmt.Internal), static_cast<GLsizei>(d.Width),
                static_cast<GLsizei>(d.Height), static_cast<GLsizei>(d.Depth), 0, fmt.Format, fmt.Type, data);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  gl.BindTexture(GL_TEXTURE_3D, 0);
  return gl.GetError() == GL_NO_ERROR;
}

D3DResult ID3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                     ID3D11Buffer** out) {
  if (out) *out = nullptr;
  if (!desc || !out || desc->ByteWidth == 0) return D3DERR_INVALIDARG;
  // Constant buffers come in whole 16-byte registers.
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && (desc->ByteWidth % 16) != 0) return D3DERR_INVALIDARG;
  // Every buffer has a full CPU copy, zeroed when no data is given. Map, UpdateSubresource and
  // IndexRange work on that copy, and GL gets its bytes from it.
  auto make = [&] {
    auto* buf = new ID3D11Buffer(this, *desc);
    buf->FShadow.assign(desc->ByteWidth, 0);
    if (initial && initial->pSysMem) std::memcpy(buf->FShadow.data(), initial->pSysMem, desc->ByteWidth);
    return buf;
  };
  {
    TD3DLockGuard lock;
    if (FRemoved) return FRemoved;
    if (Waits()) {
      // Its CPU copy is all it needs until GL.
      *out = make();
      FWaiting.push_back(*out);
      return D3D_OK;
    }
  }
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  auto* buf = make();
  MakeGLBuffer(scope.GL(), buf);
  *out = buf;
  return D3D_OK;
}

// Creates the GL buffer from the current CPU copy, so any writes made to it before this call are
// included.
void ID3D11Device::MakeGLBuffer(const TGLFunctions& gl, ID3D11Buffer* buf) {
  gl.GenBuffers(1, &buf->FGL);
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, buf->FGL);
  gl.BufferData(GL_COPY_WRITE_BUFFER, buf->FDesc.ByteWidth, buf->FShadow.data(),
                buf->FDesc.Usage == D3D11_USAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
  // The whole CPU copy went with it.
  buf->FDirtyLo = buf->FDirtyHi = 0;
  buf->FDiscarded = false;
}

D3DResult ID3D11Device::CreateRenderTargetView(ID3D11Resource* resource, const void* desc,
                                               ID3D11RenderTargetView** out) {
  if (out) *out = nullptr;
  // Only a view of the whole resource in its own format is offered, so a view description is
  // refused rather than ignored.
  if (!resource || !out || desc || resource->GetDevice() != this ||
      resource->GetType() != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return D3DERR_INVALIDARG;
  D3D11_TEXTURE2D_DESC td;
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(&td);
  if (!(td.BindFlags & D3D11_BIND_RENDER_TARGET)) return D3DERR_INVALIDARG;
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  *out = new ID3D11RenderTargetView(this, resource);
  return D3D_OK;
}

D3DResult ID3D11Device::CreateShaderResourceView(ID3D11Resource* resource, const void* desc,
                                                 ID3D11ShaderResourceView** out) {
  if (out) *out = nullptr;
  if (!resource || !out || desc || resource->GetDevice() != this) return D3DERR_INVALIDARG;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    D3D11_TEXTURE2D_DESC td;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&td);
    if (!(td.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return D3DERR_INVALIDARG;
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
    D3D11_TEXTURE3D_DESC td;
    static_cast<ID3D11Texture3D*>(resource)->GetDesc(&td);
    if (!(td.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return D3DERR_INVALIDARG;
  } else {
    return D3DERR_INVALIDARG;
  }
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  *out = new ID3D11ShaderResourceView(this, resource);
  return D3D_OK;
}


// Buffers are mapped as their CPU copy and need no GL. Staging textures are mapped as FStaging or
// as the PBO, whichever holds the newest contents; only the PBO can make the caller wait for the
// GPU.
D3DResult ID3D11DeviceContext::Map(ID3D11Resource* resource, uint32_t subresource, D3D11_MAP type, uint32_t,
                                   D3D11_MAPPED_SUBRESOURCE* mapped) {
  // Emptied first, so a caller that ignores the result finds a null pointer and not an old one.
  if (mapped) *mapped = {};
  if (!resource || !mapped || subresource != 0) return D3DERR_INVALIDARG;
  TD3DLockGuard lock;
  if (FDevice->FRemoved) return FDevice->FRemoved;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_BUFFER) {
    auto* b = static_cast<ID3D11Buffer*>(resource);
    if (b->FDesc.Usage != D3D11_USAGE_DYNAMIC || (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE_NO_OVERWRITE))
      return D3DERR_INVALIDARG;
    if (b->FMapped) return DXGI_ERROR_INVALID_CALL;
    b->FMapped = true;
    // The bytes aren't cleared, as both map types return the same memory. Discarding only lets
    // Upload give the buffer a new store.
    if (type == D3D11_MAP_WRITE_DISCARD) b->FDiscarded = true;
    mapped->pData = b->FShadow.data();
    mapped->RowPitch = mapped->DepthPitch = b->FDesc.ByteWidth;
    return D3D_OK;
  }
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    auto* t = static_cast<ID3D11Texture2D*>(resource);
    if (t->FDesc.Usage != D3D11_USAGE_STAGING) return D3DERR_INVALIDARG;
    if ((type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) && !(t->FDesc.CPUAccessFlags & D3D11_CPU_ACCESS_READ))
      return D3DERR_INVALIDARG;
    if (t->FMapped) return DXGI_ERROR_INVALID_CALL;
    void* data = t->FStaging.data();
    if (t->FInPBO) {
      // The global lock is already held here and the scope takes it again, so the lock has to
      // allow nesting on one thread.
      TDeviceScope scope(FDevice, TDeviceScope::kWork);
      if (!scope.Ok()) return FDevice->FRemoved ? FDevice->FRemoved : DXGI_ERROR_DEVICE_REMOVED;
      data = MapPBO(scope.GL(), t->FPBO, t->FFence, t->StagingBytes());
      // Returns before FMapped is set, so a failed map doesn't leave the texture locked against
      // later maps and copies.
      if (!data) {
        scope.CheckErrors();
        return D3DERR_OUTOFMEMORY;
      }
      // Unmap must know which memory was handed out. FInPBO stays set, so after Unmap the PBO
      // still counts as the newest contents, with the caller's writes in it.
      t->FPBOMapped = true;
    }
    t->FMapped = true;
    mapped->pData = data;
    mapped->RowPitch = t->FDesc.Width * DXGIFormatBytes(t->FDesc.Format);
    mapped->DepthPitch = mapped->RowPitch * t->FDesc.Height;
    return D3D_OK;
  }
  return D3DERR_INVALIDARG;
}

void ID3D11DeviceContext::Unmap(ID3D11Resource* resource, uint32_t) {
  if (!resource) return;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_BUFFER) {
    // Nothing goes to GL here: the next draw that reads the buffer uploads what it reads.
    TD3DLockGuard lock;
    auto* b = static_cast<ID3D11Buffer*>(resource);
    if (!b->FMapped) return;
    b->FMapped = false;
    // What the caller wrote through the pointer isn't known, so the whole buffer counts as
    // written, for both map types.
    b->MarkWritten(0, b->FDesc.ByteWidth);
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    TDeviceScope scope(FDevice);
    auto* t = static_cast<ID3D11Texture2D*>(resource);
    t->FMapped = false;
    if (t->FPBOMapped) {
      t->FPBOMapped = false;
      if (scope.Current()) UnmapPBO(scope.GL(), t->FPBO);
    }
  }
}

// Called under the lock while the device waits for GL. An update that breaks a rule is dropped
// without a message, as the method has no result to return.
void ID3D11DeviceContext::KeepUpdate(ID3D11Resource* resource, uint32_t subresource, const D3D11_BOX* box,
                                     const void* data, uint32_t rowPitch, uint32_t depthPitch) {
  // The rules of the GL path below, into the contents a texture keeps for GL.
  uint32_t width, height, depth;
  DXGI_FORMAT format;
  std::vector<uint8_t>* kept;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    auto* t = static_cast<ID3D11Texture2D*>(resource);
    const D3D11_TEXTURE2D_DESC& d = t->FDesc;
    if (subresource >= d.MipLevels || t->FMapped) return;
    width = std::max(1u, d.Width >> subresource), height = std::max(1u, d.Height >> subresource), depth = 1;
    format = d.Format;
    if (d.Usage == D3D11_USAGE_STAGING) kept = &t->FStaging;
    else kept = &t->FKept[subresource];
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
    auto* t = static_cast<ID3D11Texture3D*>(resource);
    if (subresource != 0) return;
    width = t->FDesc.Width, height = t->FDesc.Height, depth = t->FDesc.Depth;
    format = t->FDesc.Format;
    kept = &t->FKept;
  } else {
    return;
  }
  // Right, bottom and back are exclusive, so a box's width is right - left, and no box means the
  // whole level.
  const D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, width, height, depth};
  if (b.right > width || b.bottom > height || b.back > depth || b.left >= b.right || b.top >= b.bottom ||
      b.front >= b.back)
    return;
  const uint32_t bytes = DXGIFormatBytes(format);
  const uint32_t w = b.right - b.left, h = b.bottom - b.top;
  if (rowPitch == 0) rowPitch = w * bytes;
  if (depthPitch == 0) depthPitch = rowPitch * h;
  // The slice pitch matters only when more than one slice is read.
  if (rowPitch < w * bytes || (b.back - b.front > 1 && depthPitch < rowPitch * h)) return;
  const size_t row = size_t(width) * bytes;
  // The first update of a level without contents makes it full size and zero-filled, so a small
  // box leaves zeros around it; later calls change nothing here.
  kept->resize(row * height * depth);
  for (uint32_t z = b.front; z < b.back; ++z)
    for (uint32_t y = b.top; y < b.bottom; ++y)
      std::memcpy(kept->data() + (size_t(z) * height + y) * row + size_t(b.left) * bytes,
                  static_cast<const uint8_t*>(data) + size_t(z - b.front) * depthPitch + size_t(y - b.top) * rowPitch,
                  size_t(w) * bytes);
}

void ID3D11DeviceContext::UpdateSubresource(ID3D11Resource* resource, uint32_t subresource, const D3D11_BOX* box,
                                            const void* data, uint32_t rowPitch, uint32_t depthPitch) {
  if (!resource || !data) return;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_BUFFER) {
    // Into the CPU copy: the next draw that reads it uploads it.
    TD3DLockGuard lock;
    if (FDevice->FRemoved) return;
    auto* buf = static_cast<ID3D11Buffer*>(resource);
    // For a buffer the box's left and right are byte offsets, and data points at the byte meant
    // for left: a box of 16 to 32 copies the first 16 source bytes.
    uint32_t left = box ? box->left : 0, right = box ? box->right : buf->FDesc.ByteWidth;
    if (right > buf->FDesc.ByteWidth || left >= right) return;
    std::memcpy(buf->FShadow.data() + left, data, right - left);
    buf->MarkWritten(left, right);
    return;
  }
  {
    TD3DLockGuard lock;
    if (FDevice->FRemoved) return;
    if (FDevice->Waits()) {
      KeepUpdate(resource, subresource, box, data, rowPitch, depthPitch);
      return;
    }
  }
  TDeviceScope scope(FDevice);
  if (!scope.Ok()) return;
  const TGLFunctions& gl = scope.GL();
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    auto* t = static_cast<ID3D11Texture2D*>(resource);
    const D3D11_TEXTURE2D_DESC& d = t->FDesc;
    if (subresource >= d.MipLevels) return;
    uint32_t lw = std::max(1u, d.Width >> subresource), lh = std::max(1u, d.Height >> subresource);
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, lw, lh, 1};
    if (b.right > lw || b.bottom > lh || b.left >= b.right || b.top >= b.bottom) return;
    TGLFormat fmt = GLFormatOf(d.Format);
    uint32_t w = b.right - b.left, h = b.bottom - b.top;
    if (rowPitch == 0) rowPitch = w * fmt.Bytes;
    if (rowPitch < w * fmt.Bytes) return;
    if (d.Usage == D3D11_USAGE_STAGING) {
      if (t->FMapped) return;
      // A copy still in the PBO has to come back first. Otherwise the box would be written over
      // old contents, and the next Map would return the PBO without the update.
      t->PBOToStaging(gl);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&t->FStaging[(size_t(b.top + y) * d.Width + b.left) * fmt.Bytes],
                    static_cast<const uint8_t*>(data) + size_t(y) * rowPitch, size_t(w) * fmt.Bytes);
      return;
    }
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, t->FGL);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL can express a pitch only in whole pixels. A pitch of 1026 with 4-byte pixels can't be
    // given as a row length, so such data goes one row at a time.
    if (rowPitch % fmt.Bytes == 0) {
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / fmt.Bytes));
      gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(subresource), static_cast<GLint>(b.left),
                       static_cast<GLint>(b.top), static_cast<GLsizei>(w), static_cast<GLsizei>(h), fmt.Format,
                       fmt.Type, data);
    } else {
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      for (uint32_t y = 0; y < h; ++y)
        gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(subresource), static_cast<GLint>(b.left),
                         static_cast<GLint>(b.top + y), static_cast<GLsizei>(w), 1, fmt.Format, fmt.Type,
                         static_cast<const uint8_t*>(data) + size_t(y) * rowPitch);
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
    auto* t = static_cast<ID3D11Texture3D*>(resource);
    const D3D11_TEXTURE3D_DESC& d = t->FDesc;
    if (subresource != 0) return;
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, d.Width, d.Height, d.Depth};
    if (b.right > d.Width || b.bottom > d.Height || b.back > d.Depth || b.left >= b.right || b.top >= b.bottom ||
        b.front >= b.back)
      return;
    TGLFormat fmt = GLFormatOf(d.Format);
    uint32_t w = b.right - b.left, h = b.bottom - b.top;
    if (rowPitch == 0) rowPitch = w * fmt.Bytes;
    if (depthPitch == 0) depthPitch = rowPitch * h;
    // The row pitch must be whole pixels and the slice pitch whole rows, because GL takes the two
    // as such counts. There is no row-by-row way here as there is for 2D textures, so other
    // pitches are refused.
    if (rowPitch % fmt.Bytes || depthPitch % rowPitch || rowPitch < w * fmt.Bytes || depthPitch < rowPitch * h) return;
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_3D, t->FGL);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / fmt.Bytes));
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(depthPitch / rowPitch));
    gl.TexSubImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(b.left), static_cast<GLint>(b.top),
                     static_cast<GLint>(b.front), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                     static_cast<GLsizei>(b.back - b.front), fmt.Format, fmt.Type, data);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    gl.BindTexture(GL_TEXTURE_3D, 0);
  }
  scope.CheckErrors();
}

// Copies level 0 by one of four ways, depending on which side is staging: memory to memory, GPU to
// PBO, memory to GPU, or GPU to GPU.
void ID3D11DeviceContext::CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
  if (!dest || !source || dest == source || dest->GetType() != D3D11_RESOURCE_DIMENSION_TEXTURE2D ||
      source->GetType() != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return;
  auto* d = static_cast<ID3D11Texture2D*>(dest);
  auto* s = static_cast<ID3D11Texture2D*>(source);
  // Direct3D copies only between resources of the same size and format.
  if (d->FDesc.Width != s->FDesc.Width || d->FDesc.Height != s->FDesc.Height || d->FDesc.Format != s->FDesc.Format)
    return;
  TDeviceScope scope(FDevice, TDeviceScope::kWork);
  if (!scope.Ok()) return;
  const TGLFunctions& gl = scope.GL();
  TGLFormat fmt = GLFormatOf(s->FDesc.Format);
  GLsizei w = static_cast<GLsizei>(s->FDesc.Width), h = static_cast<GLsizei>(s->FDesc.Height);
  bool dStaging = d->FDesc.Usage == D3D11_USAGE_STAGING, sStaging = s->FDesc.Usage == D3D11_USAGE_STAGING;
  // A mapped staging texture's memory is in the caller's hands, so it may be neither source nor
  // target until Unmap.
  if ((dStaging && d->FMapped) || (sStaging && s->FMapped)) return;
  if (sStaging) s->PBOToStaging(gl);
  if (dStaging && sStaging) {
    d->FStaging = s->FStaging;
    // The new contents are in FStaging, so an earlier copy left in the PBO must no longer count as
    // the newest.
    d->FInPBO = false;
  } else if (dStaging) {
    ++gCounters.ReadBacks;
    // Framebuffers aren't shared between contexts, so the read framebuffer and the note of what is
    // attached to it come from the calling thread's lane.
    TGLLane& st = *FDevice->FState->L;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, st.ReadFBO);
    // Compared by the texture's own id and not by its GL name, which GL can reuse after a
    // deletion.
    if (st.ReadAttached != s->UniqueId()) {
      gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->FGL, 0);
      st.ReadAttached = s->UniqueId();
    }
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    if (gl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      // Into the PBO without waiting: the next frame may be drawn before Map waits.
      if (!d->FPBO) {
        // Made at the first read-back and kept for later ones; the texture's size never changes,
        // so the store always fits.
        gl.GenBuffers(1, &d->FPBO);
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, d->FPBO);
        gl.BufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(d->StagingBytes()), nullptr, GL_STREAM_READ);
      }
      // A copy that was never mapped leaves its fence behind. Only the newest copy matters, so the
      // old fence goes before a new one takes its place.
      if (d->FFence) gl.DeleteSync(static_cast<GLsync>(d->FFence));
      gl.BindBuffer(GL_PIXEL_PACK_BUFFER, d->FPBO);
      gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
      gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
      // With a pack buffer bound the last argument is an offset into it, so null means its start,
      // and the call needn't wait for the pixels.
      gl.ReadPixels(0, 0, w, h, fmt.Format, fmt.Type, nullptr);
      gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      // Sent on at the end of the hold, before any other thread can wait for it.
      d->FFence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      d->FInPBO = true;
    } else {
      // Formats GL cannot render to are read from the texture itself.
      gl.ActiveTexture(kWorkUnit);
      gl.BindTexture(GL_TEXTURE_2D, s->FGL);
      gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
      gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
      // With no pack buffer bound this writes straight to memory and returns only when the pixels
      // are there, so no fence is needed and FStaging becomes the current copy.
      gl.GetTexImage(GL_TEXTURE_2D, 0, fmt.Format, fmt.Type, d->FStaging.data());
      gl.BindTexture(GL_TEXTURE_2D, 0);
      d->FInPBO = false;
    }
  } else if (sStaging) {
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, d->FGL);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Staging rows have no padding, which is why a row length of 0 and an alignment of 1 describe
    // them.
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, fmt.Format, fmt.Type, s->FStaging.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
  } else {
    TGLLane& st = *FDevice->FState->L;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, st.ReadFBO);
    if (st.ReadAttached != s->UniqueId()) {
      gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->FGL, 0);
      st.ReadAttached = s->UniqueId();
    }
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, d->FGL);
    // Copies from the read framebuffer into the bound texture on the GPU, without the pixels
    // passing through CPU memory.
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    gl.BindTexture(GL_TEXTURE_2D, 0);
  }
  scope.CheckErrors();
}


}  // namespace qv::platform
