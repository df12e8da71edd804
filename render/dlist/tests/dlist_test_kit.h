// Test kit of the display-list emulation: a guest image with big-endian record writers, a
// display-list encoder written from the command formats, microcode tables built from synthetic
// microcode, a recording texture-cache fake and a harness that wires state and interpreter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

#include "render/dlist/gbi.h"
#include "render/dlist/interpreter.h"
#include "render/dlist/state.h"
#include "render/dlist/texture_services.h"

namespace dravix::testkit {

inline constexpr uint64_t kImageSize = 0x900000;

struct Command {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
};

// A zeroed guest image; addresses are image offsets, records are written big-endian the way the
// console stores them (byte at a ^ 3, halfword at a ^ 2, words native).
class GuestImage {
public:
    GuestImage() : bytes_(kImageSize, 0) {}
    uint8_t* data() { return bytes_.data(); }
    uint64_t size() const { return bytes_.size(); }
    void putByte(uint32_t a, uint8_t v) { bytes_[a ^ 3] = v; }
    void putHalf(uint32_t a, uint16_t v) {
        putByte(a, static_cast<uint8_t>(v >> 8));
        putByte(a + 1, static_cast<uint8_t>(v));
    }
    void putWord(uint32_t a, uint32_t v) {
        putHalf(a, static_cast<uint16_t>(v >> 16));
        putHalf(a + 2, static_cast<uint16_t>(v));
    }
    void putBytes(uint32_t a, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) putByte(a++, v);
    }
    void putCommands(uint32_t a, const std::vector<Command>& commands) {
        for (const Command& c : commands) {
            putWord(a, c.w0);
            putWord(a + 4, c.w1);
            a += 8;
        }
    }
    uint8_t byte(uint32_t a) const { return bytes_[a ^ 3]; }
    // A FixedMatrix record from floats.
    void putMatrix(uint32_t a, const float (&m)[16]);
    // A 16-byte vertex: position, texture coordinates, colour or normal.
    void putVertex(uint32_t a, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint8_t r, uint8_t g, uint8_t b,
                   uint8_t alpha);
    void putViewport(uint32_t a, int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz);
    // A background record; sizes and positions in the record's own units.
    struct Background {
        uint16_t imgX = 0, imgW = 0;
        int16_t frmX = 0;
        uint16_t frmW = 0, imgY = 0, imgH = 0;
        int16_t frmY = 0;
        uint16_t frmH = 0;
        uint32_t imgPtr = 0;
        uint16_t load = 0;
        uint8_t fmt = 0, siz = 2;
        uint16_t pal = 0, flip = 0, scaleW = 1024, scaleH = 1024;
        int32_t yOrig = 0;
    };
    void putBackground(uint32_t a, const Background& b);
    // An object-texture record.
    void putObjectTexture(uint32_t a, uint32_t type, uint32_t image, uint16_t tmem, uint16_t size, uint16_t line,
                          uint16_t statusIndex, uint32_t flag, uint32_t mask);

private:
    std::vector<uint8_t> bytes_;
};

// Display-list commands, one function per command of the tables built here.
namespace enc {
// Generic.
Command raw(uint32_t w0, uint32_t w1);
// F3D family.
Command matrix(uint32_t address, uint8_t parameters);
Command moveMem(uint8_t kind, uint32_t address);
Command vertex(uint32_t address, uint32_t count, uint32_t first);
Command displayList(uint32_t address);
Command branchList(uint32_t address);
Command rdpHalf2(uint32_t w1);
Command rdpHalf1(uint32_t w1);
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
Command clearGeometryMode(uint32_t bits);
Command setGeometryMode(uint32_t bits);
Command endDisplayList();
Command setOtherModeL(uint8_t shift, uint8_t length, uint32_t data);
Command setOtherModeH(uint8_t shift, uint8_t length, uint32_t data);
Command texture(uint16_t scaleS, uint16_t scaleT, uint8_t level, uint8_t tile, uint8_t on);
Command moveWord(uint8_t index, uint16_t offset, uint32_t value);
Command segment(uint8_t index, uint32_t address);
Command popMatrix(uint32_t which);
Command triangle1(uint8_t a, uint8_t b, uint8_t c);
Command triangle4(uint32_t w0Nibbles, uint32_t w1Bytes);
Command noOperation(uint8_t opcode);
// Display processor.
std::vector<Command> textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s,
                                      int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false);
Command fullSync();
Command setKeyGB(uint8_t centerG, uint8_t scaleG, uint16_t widthG, uint8_t centerB, uint8_t scaleB);
Command setKeyR(uint8_t center, uint8_t scale, uint16_t width);
Command setConvert(uint16_t k0, uint16_t k1, uint16_t k2, uint16_t k3, uint16_t k4, uint16_t k5);
Command setScissor(uint8_t mode, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry);
Command setPrimDepth(uint16_t z, uint16_t dz);
Command setOtherMode(uint32_t high, uint32_t low);
Command loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
Command setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
Command loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
Command loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
Command setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0, uint8_t cmt = 0,
                uint8_t maskt = 0, uint8_t shiftt = 0, uint8_t cms = 0, uint8_t masks = 0, uint8_t shifts = 0);
Command fillRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry);
Command setFillColor(uint32_t color);
Command setFogColor(uint32_t color);
Command setBlendColor(uint32_t color);
Command setPrimColor(uint8_t minLevel, uint8_t lodFraction, uint32_t color);
Command setEnvColor(uint32_t color);
Command setCombine(uint32_t first, uint32_t second);
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
Command setDepthImage(uint32_t address);
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);

// The F3D variants' own commands.
namespace pd {
Command vertex(uint32_t address, uint32_t count, uint32_t first);  // 12-byte vertices
Command vertexColorBase(uint32_t address);
}  // namespace pd
namespace wr {
Command vertex(uint32_t address, uint32_t count, uint32_t first);
Command triangle1(uint8_t a, uint8_t b, uint8_t c);
Command triangle2(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
Command rdpHalf1(uint32_t w1);  // 0xB3 in this variant
Command rdpHalf2(uint32_t w1);  // 0xB2
}  // namespace wr

// F3DEX family (slots are encoded times two).
namespace ex {
Command vertex(uint32_t address, uint32_t count, uint32_t first);
Command loadUCode(uint32_t textAddress);  // the data address travels in the preceding RDP-half 1
Command branchZ(uint32_t slot, uint32_t depth);  // the target travels in the preceding RDP-half 1
Command triangle2(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
Command modifyVertex(uint16_t slot, uint8_t attribute, uint32_t value);
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
Command triangle1(uint8_t a, uint8_t b, uint8_t c);
}  // namespace ex

// F3DEX2 family.
namespace ex2 {
Command vertex(uint32_t address, uint32_t count, uint32_t endSlot);
Command modifyVertex(uint16_t slot, uint8_t attribute, uint32_t value);
Command branchZ(uint32_t slot, uint32_t depth);
Command branchW(uint32_t slot, uint32_t w);
Command triangle1(uint8_t a, uint8_t b, uint8_t c);
Command triangle2(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
Command special1(uint8_t kind);
Command texture(uint16_t scaleS, uint16_t scaleT, uint8_t level, uint8_t tile, uint8_t on);
Command popMatrix(uint32_t bytes);
Command geometryMode(uint32_t keepMask, uint32_t setBits);
Command matrix(uint32_t address, uint8_t parameters);
Command moveWord(uint8_t index, uint16_t offset, uint32_t value);
Command moveMem(uint8_t kind, uint8_t offsetDiv8, uint32_t address);
Command loadUCode(uint32_t textAddress);
Command displayList(uint32_t address);
Command branchList(uint32_t address);
Command endDisplayList();
Command rdpHalf1(uint32_t w1);
Command rdpHalf2(uint32_t w1);
// Fields as the command carries them: w0 0-7 and w0 8-15.
Command setOtherModeL(uint8_t lengthMinusOne, uint8_t shiftField, uint32_t data);
Command setOtherModeH(uint8_t lengthMinusOne, uint8_t shiftField, uint32_t data);
Command setOtherMode(uint32_t high, uint32_t low);
Command noOperation();
}  // namespace ex2

// S2DEX family (S2DEX opcodes; S2DEX2 uses the F3DEX2-style numbers given to `s2::op2`).
namespace s2 {
Command bgRect1Cycle(uint32_t address);
Command bgRectCopy(uint32_t address);
Command objRenderMode(uint32_t mode);
Command objLoadTexture(uint32_t address, uint8_t bytes = 24);
Command moveWord(uint8_t index, uint16_t offset, uint32_t value);
// The same command with its S2DEX2 opcode.
Command op2(Command s2dexCommand);
}  // namespace s2

// The renderer's extended commands: the control command (carried by a family's no-operation
// opcode) and the commands reached through the hook opcode.
namespace ext {
inline constexpr uint32_t kSignature = 0x445258;
Command control(uint8_t noOperationOpcode, uint8_t kind, uint32_t argument);
Command command(uint8_t hookOpcode, uint32_t index, uint32_t w1 = 0);
std::vector<Command> texRect(uint8_t hook, int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, uint8_t tile,
                             uint16_t leftOrigin, uint16_t rightOrigin, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy);
std::vector<Command> fillRect(uint8_t hook, int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, uint16_t leftOrigin,
                              uint16_t rightOrigin);
std::vector<Command> viewport(uint8_t hook, uint16_t origin, uint32_t address);
std::vector<Command> scissor(uint8_t hook, uint8_t mode, int16_t ulx, int16_t uly, int16_t lrx, int16_t lry,
                             uint16_t leftOrigin, uint16_t rightOrigin);
std::vector<Command> rectAlign(uint8_t hook, uint16_t leftOrigin, uint16_t rightOrigin, int16_t ulx, int16_t uly,
                               int16_t lrx, int16_t lry);
std::vector<Command> viewportAlign(uint8_t hook, uint16_t origin, int16_t dx, int16_t dy);
std::vector<Command> scissorAlign(uint8_t hook, uint16_t leftOrigin, uint16_t rightOrigin, int16_t ulx, int16_t uly,
                                  int16_t lrx, int16_t lry, uint16_t xMin, uint16_t yMin, uint16_t xMax, uint16_t yMax);
std::vector<Command> transformGroup(uint8_t hook, uint32_t id, uint32_t settingsWord, bool edit = false);
std::vector<Command> vertexExtended(uint8_t hook, uint32_t address, uint8_t count, uint8_t first);
std::vector<Command> matrixFloat(uint8_t hook, uint8_t parameters, uint32_t address);
std::vector<Command> vertexExtension(uint8_t hook, bool enable, uint8_t slot, uint32_t table, uint32_t base);
}  // namespace ext
}  // namespace enc

// Hash entries that recognise a synthetic microcode written into the image.
GBISegment segmentFor(const GuestImage& image, uint32_t address, uint32_t size, std::vector<int> candidates);

// A busy F3D frame drawing into a 320-wide colour image at 0x400000: 2,000 triangles, 1,500
// vertices in loads of 16, 200 state changes, 60 matrix loads and 10 texture rectangles. Its
// matrix, viewport and vertices are written into `image`.
std::vector<Command> syntheticFrame(GuestImage& image);
GBISegment unknownSegment(uint32_t size, std::vector<int> candidates);

class RecordingTextureServices : public TextureServices {
public:
    bool hasReplacement(uint64_t hash) override {
        asked.push_back(hash);
        return replacements.count(hash) != 0;
    }
    std::vector<uint64_t> asked;
    std::set<uint64_t> replacements;
};

// State and interpreter over a fresh image, with F3D selected through synthetic microcode.
struct Harness {
    static constexpr uint32_t kText = 0x200000;
    static constexpr uint32_t kData = 0x210000;
    static constexpr uint32_t kList = 0x100000;

    // `descriptor` picks the database entry the synthetic microcode is recognised as.
    explicit Harness(int descriptor = 0);
    // Lets the renderer side go of every closed workload, so full syncs never wait.
    void drain();
    // Writes the commands at `address` and walks them.
    void run(const std::vector<Command>& commands, uint32_t address = kList);
    Workload& workload() { return state->workload(); }
    FramebufferPair& pair(uint32_t i = 0) { return workload().fbPairs[i]; }

    GuestImage image;
    uint32_t mi = 0;
    RendererFlags flags;
    PresentationSettings presentation;
    UserConfiguration config;
    RecordingTextureServices textures;
    WorkloadQueue queue;
    std::unique_ptr<State> state;
    std::unique_ptr<Interpreter> interpreter;
};

}  // namespace dravix::testkit
