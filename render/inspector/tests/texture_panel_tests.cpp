// The texture panel's "Replace" decisions over a recording source and scripted file dialogs, its
// reading of the texture cache's replacement tables, and one drawn frame.
#include <gtest/gtest.h>

#include <imgui.h>

#include "common/file_dialogs.h"
#include "render/inspector/texture_panel.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {
namespace {

using glimra::ReplacementOperation;
using glimra::ReplacementShift;

// Answers an open request with a path set by the test and counts how often it was asked. A missing
// answer plays the user cancelling.
class ScriptedDialogs : public vantorelium::FileDialogBackend {
public:
    std::optional<std::filesystem::path> open(std::span<const vantorelium::FileDialogFilterItem> filters) override {
        opened++;
        filterCount = filters.size();
        return answer;
    }
    std::optional<std::filesystem::path> save(std::span<const vantorelium::FileDialogFilterItem>) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> answer;
    int opened = 0;
    size_t filterCount = 0;
};

// The defaults, a single directory at version 5, let a replacement go through, so a test can break
// one condition at a time. Loads are recorded and reported as successful, the two setters do
// nothing, and findReplacement gives the same entry for any hash.
class RecordingSource : public TexturePanelSource {
public:
    bool singleDirectory() override { return single; }
    uint32_t databaseVersion() override { return version; }
    std::filesystem::path packDirectory() override { return "/packs/clean"; }
    std::optional<ReplacementEntryView> findReplacement(uint64_t) override { return entry; }
    bool loadReplacementFile(uint64_t hash, const std::string& path, ReplacementShift shift) override {
        loads.push_back({hash, path, shift});
        return true;
    }
    void setReplacementShift(uint64_t, ReplacementShift) override {}
    void setReplacementOperation(uint64_t, ReplacementOperation) override {}

    struct Load {
        uint64_t hash;
        std::string path;
        ReplacementShift shift;
    };
    bool single = true;
    uint32_t version = 5;
    std::optional<ReplacementEntryView> entry;
    std::vector<Load> loads;
};

class TexturePanelTest : public ::testing::Test {
protected:
    // The dialog backend is shared by the whole program. Setting one hands back the one before,
    // which TearDown must restore or later tests would still reach this script.
    void SetUp() override { previous = vantorelium::set_file_dialog_backend(dialogs); }
    void TearDown() override { vantorelium::set_file_dialog_backend(previous); }

    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<vantorelium::FileDialogBackend> previous;
    RecordingSource source;
};

TEST_F(TexturePanelTest, ReplaceOutcomes) {
    EXPECT_EQ(textureHashText(0x1), "0000000000000001");
    // The first two cases have an answer ready yet expect no dialog, since those refusals come
    // before it. loose.png has no root while the pack directory has one, so no relative path
    // exists. /other/x.png does have one: two steps up from /packs/clean and then down, giving
    // ../../other/x.png.
    struct Case {
        const char* what;
        bool single;
        uint32_t version;
        std::optional<std::filesystem::path> answer;
        ReplaceOutcome outcome;
        const char* loadedPath;  // null: nothing loaded
        int dialogs;
    } cases[] = {
        {"archive pack", false, 5, "/packs/clean/a.png", ReplaceOutcome::DirectoryOnly, nullptr, 0},
        {"old database", true, 4, "/packs/clean/a.png", ReplaceOutcome::Outdated, nullptr, 0},
        {"cancelled", true, 5, std::nullopt, ReplaceOutcome::Cancelled, nullptr, 1},
        {"no common root", true, 5, "loose.png", ReplaceOutcome::NotRelative, nullptr, 1},
        {"inside the pack", true, 5, "/packs/clean/ui/title.dds", ReplaceOutcome::Requested, "ui/title.dds", 1},
        {"outside, same drive", true, 5, "/other/x.png", ReplaceOutcome::Requested, "../../other/x.png", 1},
    };
    for (const Case& c : cases) {
        source.single = c.single;
        source.version = c.version;
        // Source and script live through the whole loop, so what the case before recorded is
        // cleared first.
        source.loads.clear();
        dialogs->answer = c.answer;
        dialogs->opened = 0;
        EXPECT_EQ(replaceTexture(source, 0xABC, ReplacementShift::None), c.outcome) << c.what;
        EXPECT_EQ(dialogs->opened, c.dialogs) << c.what;
        if (c.loadedPath == nullptr) {
            EXPECT_TRUE(source.loads.empty()) << c.what;
        } else {
            ASSERT_EQ(source.loads.size(), 1u) << c.what;
            EXPECT_EQ(source.loads[0].hash, 0xABCu);
            EXPECT_EQ(source.loads[0].path, c.loadedPath);
            EXPECT_EQ(source.loads[0].shift, ReplacementShift::None);
        }
    }
    EXPECT_EQ(dialogs->filterCount, 1u);
    EXPECT_STREQ(replacePopupFor(ReplaceOutcome::DirectoryOnly), "Replace directory only");
    EXPECT_STREQ(replacePopupFor(ReplaceOutcome::Outdated), "Replace outdated");
    EXPECT_STREQ(replacePopupFor(ReplaceOutcome::NotRelative), "Replace error");
    EXPECT_EQ(replacePopupFor(ReplaceOutcome::Cancelled), nullptr);
}

TEST_F(TexturePanelTest, TheCacheSourceReadsTheLaterTableAndThePacksShape) {
    // A real cache is built on the null render interface, so the adapter is tested against the
    // cache's own tables.
    auto renderInterface = glimra::MakeNullInterface();
    auto device = renderInterface->createDevice("");
    glimra::ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), device.get());
    glimra::TextureCommandContext direct(device.get(), "Texture Direct", glimra::RenderCommandListType::DIRECT);
    glimra::TextureCommandContext copy(device.get(), "Texture Copy", glimra::RenderCommandListType::COPY);
    glimra::TextureCache cache(&direct, &copy, 0, &library);
    TextureCachePanelSource cacheSource(cache);
    EXPECT_FALSE(cacheSource.singleDirectory());
    EXPECT_FALSE(cacheSource.findReplacement(7).has_value());

    glimra::ReplacementMap map;
    map.singleDirectory = true;
    // This 4 differs from the 5 passed with the databases below, which shows that databaseVersion
    // reports the map's number.
    map.hashVersion = 4;
    cache.setReplacementMap(map, "/packs/clean");
    // In both records below the resolved values differ from the declared ones, so handing out the
    // wrong pair would show.
    auto record = [](const char* path, ReplacementOperation operation, ReplacementShift shift) {
        glimra::TextureMap::ResolvedReplacement r;
        r.hash = 7;
        r.path = path;
        r.operation = operation;
        r.resolvedOperation = ReplacementOperation::Stall;
        r.shift = shift;
        r.resolvedShift = ReplacementShift::Half;
        return r;
    };
    cache.addReplacementDatabase(nullptr, 5, {{7, record("first.png", ReplacementOperation::Preload,
                                                           ReplacementShift::None)}});
    // Both tables list hash 7, and the one added later must win.
    cache.addReplacementDatabase(nullptr, 5, {{7, record("second.png", ReplacementOperation::Auto,
                                                           ReplacementShift::Auto)}});
    EXPECT_TRUE(cacheSource.singleDirectory());
    EXPECT_EQ(cacheSource.databaseVersion(), 4u);
    EXPECT_EQ(cacheSource.packDirectory(), std::filesystem::path("/packs/clean"));
    const auto entry = cacheSource.findReplacement(7);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, "second.png");
    EXPECT_EQ(entry->operation, ReplacementOperation::Auto);  // as declared, not as resolved
    EXPECT_EQ(entry->shift, ReplacementShift::Auto);
}

TEST_F(TexturePanelTest, DrawsAFrameWithAndWithoutAnEntry) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    // Without a file name ImGui neither reads nor writes its settings, so a saved layout cannot
    // change the frame.
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int width, height;
    // Asking for the pixels builds the font atlas, which has to exist before NewFrame; the pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    TexturePanelContext context;
    context.source = &source;
    int vertices[2] = {};
    for (bool withEntry : {false, true}) {
        // The first pass is a single directory without an entry. The second has an entry but no
        // single directory, so the combos are drawn disabled and the explanation is added.
        source.single = !withEntry;
        if (withEntry) source.entry = ReplacementEntryView{"ui/title.png", ReplacementShift::Half,
                                                           ReplacementOperation::Stream};
        for (int frame = 0; frame < 2; frame++) {  // a new window shows from its second frame
            ImGui::NewFrame();
            ImGui::Begin("Debugger");
            drawTexturePanel(context, 0x1234, ReplacementShift::Auto);
            ImGui::End();
            ImGui::Render();
        }
        // Draw data stays valid from Render until the next NewFrame, so this counts the second of
        // the two frames.
        vertices[withEntry] = ImGui::GetDrawData()->TotalVtxCount;
    }
    EXPECT_GT(vertices[0], 0);
    EXPECT_GT(vertices[1], vertices[0]);  // the entry's line, two combos and the greyed-out note
    // No input is fed to ImGui, so the buttons are drawn but not pressed.
    EXPECT_TRUE(source.loads.empty());
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace dravix
