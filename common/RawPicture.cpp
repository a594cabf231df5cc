#include "RawPicture.h"

#include "MyUtils.h"

#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>

namespace zembrak {

namespace {

// The extensions of the RAW formats cameras write (and DNG, the open one).
constexpr std::string_view kRawExtensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "drf", "eip",
    "erf", "fff", "gpr", "iiq", "k25", "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf",
    "pef", "ptx", "r3d", "raf", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "x3f",
};

constexpr int kTagDateTimeOriginal = 0x9003;
constexpr int kTypeAscii = 2;
constexpr int kPreviewQuality = 90;

// Whether a JPEG's bytes end with its end marker (trailing padding allowed): a preview cut short does not.
bool EndsWithEndMarker(const std::string& jpeg) {
    size_t end = jpeg.size();
    while (end > 0 && (jpeg[end - 1] == '\0' || jpeg[end - 1] == '\xFF'))
        --end;
    return end >= 2 && jpeg[end - 2] == '\xFF' && jpeg[end - 1] == '\xD9';
}

// A file read in blocks through a PictureReader, as LibRaw reads its files: many small reads at scattered offsets
// of the file's first part, each block fetched once.
class ReaderStream : public LibRaw_abstract_datastream {
public:
    ReaderStream(const PictureReader& read, std::uint64_t size) : mRead(read), mSize(size) {}

    int valid() override { return mFailed ? 0 : 1; }
    int read(void* ptr, size_t size, size_t count) override {
        if (size == 0)
            return 0;
        const std::uint64_t wanted = std::uint64_t(size) * count;
        auto* out = static_cast<char*>(ptr);
        std::uint64_t done = 0;
        while (done < wanted && mPos < mSize) {
            const std::string* bytes = block(mPos / kBlock);
            const std::uint64_t at = mPos % kBlock;
            if (!bytes || at >= bytes->size())
                break;
            const std::uint64_t n = std::min<std::uint64_t>(wanted - done, bytes->size() - at);
            std::memcpy(out + done, bytes->data() + at, size_t(n));
            done += n;
            mPos += n;
        }
        return int(done / size);
    }
    int seek(INT64 offset, int whence) override {
        const INT64 base = whence == SEEK_CUR ? INT64(mPos) : whence == SEEK_END ? INT64(mSize) : 0;
        if (base + offset < 0)
            return -1;
        mPos = std::uint64_t(base + offset);
        return 0;
    }
    INT64 tell() override { return INT64(mPos); }
    INT64 size() override { return INT64(mSize); }
    int get_char() override {
        unsigned char c;
        return read(&c, 1, 1) == 1 ? c : -1;
    }
    char* gets(char* s, int n) override {
        int i = 0;
        while (i < n - 1) {
            const int c = get_char();
            if (c < 0)
                break;
            s[i++] = char(c);
            if (c == '\n')
                break;
        }
        if (i == 0)
            return nullptr;
        s[i] = '\0';
        return s;
    }
    // As LibRaw's own streams do: the value at the position, then past it up to the next separator.
    int scanf_one(const char* format, void* value) override {
        char text[32] = {};
        const std::uint64_t at = mPos;
        const int n = read(text, 1, sizeof text - 1);
        mPos = at;
        if (n <= 0)
            return -1;
        const int scanned = std::sscanf(text, format, value);
        if (scanned > 0) {
            int skipped = 0;
            while (mPos < mSize) {
                ++mPos;
                ++skipped;
                const char c = skipped < n ? text[skipped] : '\0';
                if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || skipped > 24)
                    break;
            }
        }
        return scanned;
    }
    int eof() override { return mPos >= mSize ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    static constexpr std::uint64_t kBlock = 64 * 1024;
    static constexpr size_t kBlocksKept = 64;

    const std::string* block(std::uint64_t index) {
        if (auto it = mBlocks.find(index); it != mBlocks.end())
            return &it->second;
        if (mBlocks.size() >= kBlocksKept)
            mBlocks.erase(mBlocks.begin());
        std::string bytes;
        if (!mRead(index * kBlock, kBlock, bytes)) {
            mFailed = true;
            return nullptr;
        }
        return &mBlocks.emplace(index, std::move(bytes)).first->second;
    }

    const PictureReader& mRead;
    std::uint64_t mSize;
    std::uint64_t mPos = 0;
    bool mFailed = false;
    std::map<std::uint64_t, std::string> mBlocks;
};

} // namespace

bool IsRawFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return false;
    const std::string extension = Lower(name.substr(dot + 1));
    return std::find(std::begin(kRawExtensions), std::end(kRawExtensions), extension) != std::end(kRawExtensions);
}

struct RawPicture::Impl {
    LibRaw raw;
    std::string path;
    PictureHeader header;
    std::string error;
    bool isOpen = false;
    std::unique_ptr<ReaderStream> stream; // of an open through a PictureReader

    // LibRaw hands every EXIF entry it parses to this callback, positioned at the entry's value. Its own date
    // (`timestamp`) went through mktime, in the computer's time zone: the string the camera wrote is kept instead.
    static void OnExifEntry(void* context, int tag, int type, int len, unsigned int, void* stream, INT64) {
        auto* self = static_cast<Impl*>(context);
        if (tag != kTagDateTimeOriginal || type != kTypeAscii || len <= 0 || !self->header.dateOriginal.empty())
            return;
        char text[32] = {};
        const int n = std::min(len, static_cast<int>(sizeof text) - 1);
        if (static_cast<LibRaw_abstract_datastream*>(stream)->read(text, 1, n) != n)
            return;
        std::string date(text);
        while (!date.empty() && (date.back() == ' ' || date.back() == '\0'))
            date.pop_back();
        self->header.dateOriginal = date;
    }

    void begin(const std::string& name) {
        raw.recycle();
        path = name;
        header = PictureHeader{};
        error.clear();
        isOpen = false;
    }

    // Takes the header from what open_file or open_datastream read.
    bool opened(int rc) {
        if (rc != LIBRAW_SUCCESS) {
            fail("Error reading RAW file: ", libraw_strerror(rc));
            return false;
        }
        isOpen = true;
        const libraw_data_t& data = raw.imgdata;
        if (header.dateOriginal.empty() && data.other.timestamp > 0) {
            // A format whose date LibRaw read outside EXIF: its local time is what the camera wrote.
            std::tm local{};
            const time_t when = data.other.timestamp;
            char text[32];
            if (localtime_r(&when, &local) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local))
                header.dateOriginal = text;
        }
        if (data.sizes.width > 0 && data.sizes.height > 0) {
            const bool upright = (data.sizes.flip & 4) != 0;
            header.width = upright ? data.sizes.height : data.sizes.width;
            header.height = upright ? data.sizes.width : data.sizes.height;
        }
        if (data.other.shutter > 0)
            header.exposureSeconds = data.other.shutter;
        if (data.other.aperture > 0)
            header.fNumber = data.other.aperture;
        if (data.other.iso_speed >= 1)
            header.iso = static_cast<std::int32_t>(data.other.iso_speed + 0.5f);
        return true;
    }

    void fail(const char* what, const char* reason) {
        error = std::string(what) + path;
        if (reason && *reason)
            error += std::string(" (") + reason + ")";
    }
};

RawPicture::RawPicture() : mImpl(std::make_unique<Impl>()) {
    mImpl->raw.set_exifparser_handler(&Impl::OnExifEntry, mImpl.get());
}

RawPicture::~RawPicture() {
    mImpl->raw.recycle(); // before the stream it may read goes
}

bool RawPicture::open(const std::string& path) {
    mImpl->begin(path);
    mImpl->stream.reset();
    return mImpl->opened(mImpl->raw.open_file(path.c_str()));
}

bool RawPicture::open(const PictureReader& read, std::uint64_t size, const std::string& name) {
    mImpl->begin(name);
    mImpl->stream = std::make_unique<ReaderStream>(read, size);
    return mImpl->opened(mImpl->raw.open_datastream(mImpl->stream.get()));
}

const PictureHeader& RawPicture::header() const {
    return mImpl->header;
}

const std::string& RawPicture::error() const {
    return mImpl->error;
}

bool RawPicture::preview(std::string& jpeg) {
    Impl& d = *mImpl;
    if (!d.isOpen)
        return false;
    const int rc = d.raw.unpack_thumb();
    if (rc == LIBRAW_NO_THUMBNAIL) {
        d.fail("No preview in RAW file: ", nullptr);
        return false;
    }
    if (rc != LIBRAW_SUCCESS) {
        d.fail("Damaged preview in RAW file: ", libraw_strerror(rc));
        return false;
    }
    const libraw_thumbnail_t& thumb = d.raw.imgdata.thumbnail;
    if (!thumb.thumb || thumb.tlength == 0) {
        d.fail("No preview in RAW file: ", nullptr);
        return false;
    }
    tjhandle tj = thumb.tformat == LIBRAW_THUMBNAIL_JPEG ? tjInitDecompress() : tjInitCompress();
    if (!tj) {
        d.fail("Damaged preview in RAW file: ", "out of memory");
        return false;
    }
    bool ok = false;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        // Kept as stored; its header and its end are checked here, its data by the decoder that reads it.
        jpeg.assign(thumb.thumb, thumb.tlength);
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                                &colorspace) != 0)
            d.fail("Damaged preview in RAW file: ", tjGetErrorStr2(tj));
        else if (!EndsWithEndMarker(jpeg))
            d.fail("Damaged preview in RAW file: ", "cut short");
        else
            ok = true;
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && (thumb.tcolors == 1 || thumb.tcolors == 3) &&
               thumb.twidth > 0 && thumb.theight > 0 &&
               static_cast<unsigned long long>(thumb.twidth) * thumb.theight * thumb.tcolors <= thumb.tlength) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const bool grey = thumb.tcolors == 1;
        if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(thumb.thumb), thumb.twidth, 0, thumb.theight,
                        grey ? TJPF_GRAY : TJPF_RGB, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_420, kPreviewQuality,
                        TJFLAG_ACCURATEDCT) == 0) {
            jpeg.assign(reinterpret_cast<const char*>(out), size);
            ok = true;
        } else {
            d.fail("Damaged preview in RAW file: ", tjGetErrorStr2(tj));
        }
        tjFree(out);
    } else {
        d.fail("Damaged preview in RAW file: ", "a preview format that is not read");
    }
    tjDestroy(tj);
    return ok;
}

bool ReadRawPictureHeader(const std::string& path, PictureHeader& out, std::string& error) {
    RawPicture picture;
    if (!picture.open(path)) {
        error = picture.error();
        return false;
    }
    out = picture.header();
    return true;
}

bool ReadRawPictureHeader(const PictureReader& read, std::uint64_t size, const std::string& name, PictureHeader& out,
                          std::string& error) {
    RawPicture picture;
    if (!picture.open(read, size, name)) {
        error = picture.error();
        return false;
    }
    out = picture.header();
    return true;
}

bool ReadRawPreview(const std::string& path, std::string& jpeg, std::string& error) {
    RawPicture picture;
    if (!picture.open(path) || !picture.preview(jpeg)) {
        error = picture.error();
        return false;
    }
    return true;
}

} // namespace zembrak
