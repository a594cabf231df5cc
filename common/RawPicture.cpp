#include "RawPicture.h"

#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <ctime>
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

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether a JPEG's bytes end with its end marker (trailing padding allowed): a preview cut short does not.
bool EndsWithEndMarker(const std::string& jpeg) {
    size_t end = jpeg.size();
    while (end > 0 && (jpeg[end - 1] == '\0' || jpeg[end - 1] == '\xFF'))
        --end;
    return end >= 2 && jpeg[end - 2] == '\xFF' && jpeg[end - 1] == '\xD9';
}

} // namespace

bool IsRawFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return false;
    const std::string extension = Lower(std::string_view(name).substr(dot + 1));
    return std::find(std::begin(kRawExtensions), std::end(kRawExtensions), extension) != std::end(kRawExtensions);
}

struct RawPicture::Impl {
    LibRaw raw;
    std::string path;
    PictureHeader header;
    std::string error;
    bool opened = false;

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

    void fail(const char* what, const char* reason) {
        error = std::string(what) + path;
        if (reason && *reason)
            error += std::string(" (") + reason + ")";
    }
};

RawPicture::RawPicture() : mImpl(std::make_unique<Impl>()) {
    mImpl->raw.set_exifparser_handler(&Impl::OnExifEntry, mImpl.get());
}

RawPicture::~RawPicture() = default;

bool RawPicture::open(const std::string& path) {
    Impl& d = *mImpl;
    d.raw.recycle();
    d.path = path;
    d.header = PictureHeader{};
    d.error.clear();
    d.opened = false;
    if (int rc = d.raw.open_file(path.c_str()); rc != LIBRAW_SUCCESS) {
        d.fail("Error reading RAW file: ", libraw_strerror(rc));
        return false;
    }
    d.opened = true;
    const libraw_data_t& data = d.raw.imgdata;
    if (d.header.dateOriginal.empty() && data.other.timestamp > 0) {
        // A format whose date LibRaw read outside EXIF: its local time is what the camera wrote.
        std::tm local{};
        const time_t when = data.other.timestamp;
        char text[32];
        if (localtime_r(&when, &local) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local))
            d.header.dateOriginal = text;
    }
    if (data.sizes.width > 0 && data.sizes.height > 0) {
        const bool upright = (data.sizes.flip & 4) != 0;
        d.header.width = upright ? data.sizes.height : data.sizes.width;
        d.header.height = upright ? data.sizes.width : data.sizes.height;
    }
    if (data.other.shutter > 0)
        d.header.exposureSeconds = data.other.shutter;
    if (data.other.aperture > 0)
        d.header.fNumber = data.other.aperture;
    if (data.other.iso_speed >= 1)
        d.header.iso = static_cast<std::int32_t>(data.other.iso_speed + 0.5f);
    return true;
}

const PictureHeader& RawPicture::header() const {
    return mImpl->header;
}

const std::string& RawPicture::error() const {
    return mImpl->error;
}

bool RawPicture::preview(std::string& jpeg) {
    Impl& d = *mImpl;
    if (!d.opened)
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

bool ReadRawPreview(const std::string& path, std::string& jpeg, std::string& error) {
    RawPicture picture;
    if (!picture.open(path) || !picture.preview(jpeg)) {
        error = picture.error();
        return false;
    }
    return true;
}

} // namespace zembrak
