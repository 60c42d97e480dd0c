/*
 * Builds a DirectWrite font collection from font files embedded as resources in a module.
 * register_embedded_fonts collects the bytes of each face, registers two loaders and asks for the
 * collection, upon which DirectWrite calls back: the collection loader hands out an enumerator,
 * the enumerator makes one file reference per face index, and the file loader turns that index
 * into a stream. The font bytes are not copied here: the spans point into the loaded module, which
 * must stay loaded while the fonts are in use.
 */
#include "kc/ui-render/fonts.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "com_object.hpp"

namespace kc::ui_render {

namespace {

using sys::ComPtr;
using sys::SysError;

// One face as the loader mapped it: the key that names it to DirectWrite is
// its index in kEmbeddedFaces.
class MemoryStream final : public ComObject<IDWriteFontFileStream> {
public:
  explicit MemoryStream(std::span<const std::byte> data) : data_(data) {}

  HRESULT STDMETHODCALLTYPE ReadFileFragment(const void** start, UINT64 offset, UINT64 size, void** context) override {
    *context = nullptr;
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. With 100 bytes, offset 90 and size 20, 20 > 10 fails the read.
    if (offset > data_.size() || size > data_.size() - offset) {
      *start = nullptr;
      return E_FAIL;
    }
    *start = data_.data() + offset;
    return S_OK;
  }
  // Nothing to release: a fragment is a pointer straight into the data, and its context is null.
  void STDMETHODCALLTYPE ReleaseFileFragment(void*) override {}
  HRESULT STDMETHODCALLTYPE GetFileSize(UINT64* size) override {
    *size = data_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLastWriteTime(UINT64* time) override {
    *time = 0;  // never changes while the program runs
    return S_OK;
  }

private:
  std::span<const std::byte> data_;
};

// Finds a face by its key, the bytes of a 32-bit index. The faces must keep the order in which
// register_embedded_fonts collected them.
class ResourceFileLoader final : public ComObject<IDWriteFontFileLoader> {
public:
  explicit ResourceFileLoader(std::vector<std::span<const std::byte>> faces) : faces_(std::move(faces)) {}

  HRESULT STDMETHODCALLTYPE CreateStreamFromKey(const void* key, UINT32 key_size,
                                                IDWriteFontFileStream** stream) override {
    std::uint32_t index = 0;
    if (key == nullptr || key_size != sizeof index || stream == nullptr) return E_INVALIDARG;
    // The key arrives as untyped bytes, so it is copied out instead of being read through a cast
    // pointer that might be misaligned.
    std::memcpy(&index, key, sizeof index);
    if (index >= faces_.size()) return E_INVALIDARG;
    *stream = new MemoryStream(faces_[index]);
    return S_OK;
  }

  [[nodiscard]] std::size_t count() const { return faces_.size(); }

private:
  std::vector<std::span<const std::byte>> faces_;
};

// Walks the faces by index for DirectWrite. It borrows the factory and the loader without counting
// references, so both must outlive it.
class FaceEnumerator final : public ComObject<IDWriteFontFileEnumerator> {
public:
  FaceEnumerator(IDWriteFactory& factory, ResourceFileLoader& loader) : factory_(factory), loader_(loader) {}

  // Starts before the first face, so one call is needed to reach it. With three faces the calls
  // give keys 0, 1 and 2; the fourth reports no current file and still succeeds, which is how the
  // end is told from a failure.
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_current) override {
    current_.reset();
    if (next_ >= loader_.count()) {
      *has_current = FALSE;
      return S_OK;
    }
    const std::uint32_t key = next_++;
    const HRESULT hr = factory_.CreateCustomFontFileReference(&key, sizeof key, &loader_, current_.put());
    *has_current = SUCCEEDED(hr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentFontFile(IDWriteFontFile** file) override {
    if (!current_) return E_FAIL;
    // The caller receives a reference of its own, while current_ keeps the one it releases on the
    // next move.
    current_->AddRef();
    *file = current_.get();
    return S_OK;
  }

private:
  IDWriteFactory& factory_;
  ResourceFileLoader& loader_;
  std::uint32_t next_ = 0;
  ComPtr<IDWriteFontFile> current_;
};

class ResourceCollectionLoader final : public ComObject<IDWriteFontCollectionLoader> {
public:
  explicit ResourceCollectionLoader(ResourceFileLoader& files) : files_(files) {}

  // The collection key is ignored, because this loader knows a single collection: all the faces of
  // its file loader.
  HRESULT STDMETHODCALLTYPE CreateEnumeratorFromKey(IDWriteFactory* factory, const void*, UINT32,
                                                    IDWriteFontFileEnumerator** enumerator) override {
    *enumerator = new FaceEnumerator(*factory, files_);
    return S_OK;
  }

private:
  ResourceFileLoader& files_;
};

// The bytes belong to the module and are not freed by the caller. SizeofResource gives 0 on
// failure, which the check on size below catches together with an empty resource.
std::expected<std::span<const std::byte>, SysError> resource_bytes(HMODULE module, std::uint16_t id) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
  if (found == nullptr) return std::unexpected(SysError::last("FindResourceW"));
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return std::unexpected(SysError::last("LoadResource"));
  const void* data = LockResource(loaded);
  if (data == nullptr || size == 0)
    return std::unexpected(SysError::from_win32("LockResource", ERROR_RESOURCE_DATA_NOT_FOUND));
  return std::span(static_cast<const std::byte*>(data), size);
}

}  // namespace

// All or nothing: the first face or family that is missing fails the whole call. A null module
// stands for the program's executable.
std::expected<ComPtr<IDWriteFontCollection>, SysError> register_embedded_fonts(IDWriteFactory& factory,
                                                                               HMODULE module) {
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  std::vector<std::span<const std::byte>> faces;
  for (const EmbeddedFace& face : kEmbeddedFaces) {
    auto bytes = resource_bytes(module, face.resource);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    faces.push_back(*bytes);
  }
  // The factory takes its own references to the registered loaders.
  ComPtr<ResourceFileLoader> files(new ResourceFileLoader(std::move(faces)));
  ComPtr<ResourceCollectionLoader> collection_loader(new ResourceCollectionLoader(*files.get()));
  // Both loaders must be registered before the collection is created, since creating it calls the
  // collection loader, whose enumerator makes references through the file loader.
  HRESULT hr = factory.RegisterFontFileLoader(files.get());
  if (FAILED(hr)) return std::unexpected(SysError("RegisterFontFileLoader", hr));
  hr = factory.RegisterFontCollectionLoader(collection_loader.get());
  if (FAILED(hr)) return std::unexpected(SysError("RegisterFontCollectionLoader", hr));
  ComPtr<IDWriteFontCollection> collection;
  const std::uint32_t key = 0;
  hr = factory.CreateCustomFontCollection(collection_loader.get(), &key, sizeof key, collection.put());
  if (FAILED(hr)) return std::unexpected(SysError("CreateCustomFontCollection", hr));
  // DirectWrite skips a face it cannot read; all three families must be there.
  for (const std::wstring_view family : {L"IBM Plex Sans", L"IBM Plex Sans Arabic", L"IBM Plex Mono"}) {
    UINT32 index = 0;
    BOOL exists = FALSE;
    // data() is passed as a null-terminated string, which holds because each view covers a whole
    // literal.
    hr = collection->FindFamilyName(family.data(), &index, &exists);
    if (FAILED(hr)) return std::unexpected(SysError("FindFamilyName", hr));
    if (!exists) return std::unexpected(SysError("CreateCustomFontCollection", DWRITE_E_FILEFORMAT));
  }
  return collection;
}

}  // namespace kc::ui_render
