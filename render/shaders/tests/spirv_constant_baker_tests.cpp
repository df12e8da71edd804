// Parsing and specialising SPIR-V: fixtures assembled with spirv-as, every specialised module
// checked with spirv-val, and refusals that must never hang or read outside the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "render/shaders/shader_blobs.h"
#include "render/shaders/spirv_constant_baker.h"

namespace glimra {
namespace {

// Opcode numbers as the SPIR-V standard assigns them, compared with the low half of an
// instruction's first word. The hand-built modules below also write some as plain numbers: 15 is
// OpEntryPoint, 19 OpTypeVoid and 21 OpTypeInt.
constexpr uint32_t kOpName = 5, kOpLine = 8, kOpDecorate = 71, kOpSelectionMerge = 247, kOpBranch = 249,
                   kOpBranchConditional = 250, kOpSwitch = 251, kOpPhi = 245, kOpIEqual = 170, kOpUDiv = 134,
                   kOpSDiv = 135, kOpSpecConstant = 50, kOpConstant = 43, kOpLabel = 248;

// Reads a whole fixture and regroups its bytes into 32-bit words in the host's byte order; a tail
// of fewer than four bytes is dropped. A file that cannot be opened gives an empty vector, not an
// error.
std::vector<uint32_t> loadFixture(const std::string& name) {
    std::ifstream file(std::string(SPIRV_FIXTURE_DIR) + "/" + name + ".spv", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line declares a
    // function instead of a vector.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The specializer delivers bytes, while the checks below look at words, so its output passes
// through here first.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Each instruction of a module as its words.
std::vector<std::vector<uint32_t>> instructionsOf(const std::vector<uint32_t>& words) {
    // Expects a well-formed module: the walk trusts each word count when it copies an instruction,
    // so output goes through the validator before it comes here.
    std::vector<std::vector<uint32_t>> result;
    // The header takes words 0 to 4, so instructions start at word 5. The high half of the first
    // word is the instruction's length including that word: 0x000200F8 is an OpLabel (248) of two
    // words. A length of zero ends the walk, which would otherwise stay on the same word forever.
    for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        result.emplace_back(words.begin() + i, words.begin() + i + (words[i] >> 16));
    }
    return result;
}

size_t countOpcode(const std::vector<uint32_t>& words, uint32_t opcode) {
    size_t n = 0;
    // The comparison binds tighter than +=, so each match adds one.
    for (const auto& instruction : instructionsOf(words)) n += (instruction[0] & 0xFFFF) == opcode;
    return n;
}

// Writes the module to a temporary file and runs the external validator on it. Calls within one
// process share the file name, so a later call overwrites a module kept by an earlier one.
bool passesValidator(const std::vector<uint8_t>& module) {
    // One file per test process: ctest runs the tests of this program side by side.
    const std::string path = testing::TempDir() + "specialized-" + std::to_string(getpid()) + ".spv";
    {
        // The inner scope closes the stream, so the whole module is on disk before the validator
        // opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
    }
    const std::string command = std::string(SPIRV_VAL) + " --target-env vulkan1.0 " + path;
    // Zero means the validator ran and accepted the module; a command that could not be started
    // counts as invalid too.
    const bool valid = std::system(command.c_str()) == 0;
    if (valid) std::remove(path.c_str());  // an invalid module stays for inspection
    return valid;
}

// Builds the list from pairs of SpecId and value, each value a single word: {{0, 1}, {2, 7}} sets
// SpecId 0 to 1 and SpecId 2 to 7. A constant of several words has to be written out by hand.
std::vector<SpirvSpecConstant> constants(std::initializer_list<std::pair<uint32_t, uint32_t>> idValues) {
    std::vector<SpirvSpecConstant> result;
    for (auto [id, value] : idValues) result.push_back({id, {value}});
    return result;
}

// Parses a module and returns what parse() printed on standard error.
std::string parseErrors(SpirvSpecializer& specializer, const std::vector<uint32_t>& words, bool* ok = nullptr) {
    // Googletest allows one capture of standard error at a time, so a caller must not have one
    // open already. The size passed to parse() is in bytes, not words.
    testing::internal::CaptureStderr();
    const bool parsed = specializer.parse(words.data(), words.size() * 4);
    if (ok != nullptr) *ok = parsed;
    return testing::internal::GetCapturedStderr();
}

// The five header words are the magic number, version 1.0, generator, id bound and schema. Valid
// ids lie below the bound, so header(2) leaves room for id 1 alone.
std::vector<uint32_t> header(uint32_t bound) { return {0x07230203u, 0x00010000u, 0, bound, 0}; }
// Packs an instruction's first word, with the length in words, itself included, in the high half.
uint32_t op(uint32_t count, uint32_t opcode) { return (count << 16) | opcode; }

// The whole text on standard error is compared, so a second message or a missing line break fails
// a case as well.
TEST(SpirvParse, RefusalsPrintTheirMessage) {
    struct Case {
        const char* label;
        std::vector<uint32_t> words;
        const char* message;
    };
    // The magic number with its four bytes in reverse order, as a module of the other endianness
    // would show it.
    std::vector<uint32_t> swapped = header(1);
    swapped[0] = 0x03022307u;
    // Version 1.7, one step above the 1.6 that the parser accepts.
    std::vector<uint32_t> tooNew = header(1);
    tooNew[1] = 0x00010700u;
    // From here on the bound stays within the module's word count, so that the bound check does
    // not refuse the module before the intended check is reached.
    std::vector<uint32_t> withLine = header(4);
    withLine.insert(withLine.end(), {op(4, kOpLine), 1, 1, 1});
    std::vector<uint32_t> badResult = header(2);
    badResult.insert(badResult.end(), {op(2, kOpLabel), 7});
    // A reader that advances by the word count would stay on word 5 here and not reach the valid
    // label behind it.
    std::vector<uint32_t> zeroCount = header(2);
    zeroCount.insert(zeroCount.end(), {0u, op(2, kOpLabel), 1});
    // The label claims nine words although two remain in the module.
    std::vector<uint32_t> pastEnd = header(2);
    pastEnd.insert(pastEnd.end(), {op(9, kOpLabel), 1});
    // The type takes words 5 to 7, which puts the decoration at word 8, the position its message
    // names.
    std::vector<uint32_t> shortDecorate = header(3);
    shortDecorate.insert(shortDecorate.end(), {op(3, 21), 1, 32, op(3, kOpDecorate), 1, 1});  // SpecId without value
    // The specializations are kept in a table indexed by SpecId, so an unlimited SpecId would ask
    // for billions of entries; 4095 is the highest accepted.
    std::vector<uint32_t> hugeSpecId = header(3);
    hugeSpecId.insert(hugeSpecId.end(),
                      {op(3, 21), 1, 32, op(4, kOpSpecConstant), 1, 2, 0, op(4, kOpDecorate), 2, 1, 0xFFFFFFFFu});
    std::vector<uint32_t> danglingSpecId = header(3);
    danglingSpecId.insert(danglingSpecId.end(), {op(4, kOpDecorate), 9, 1, 0});
    // Neither of the two name words contains a zero byte, so the string would run on past the five
    // words of its instruction.
    std::vector<uint32_t> unterminatedName = header(3);
    unterminatedName.insert(unterminatedName.end(),
                            {op(2, 19), 1, op(5, 15), 4, 1, 0x6E69616Du, 0x6E69616Du});  // OpEntryPoint

    // Word positions in the messages count from the start of the module, header included, so the
    // first instruction is at word 5.
    const Case cases[] = {
        {"too short", {0x07230203u, 0x10000u}, "Not enough words in SPIR-V.\n"},
        {"byte-swapped", swapped, "Invalid SPIR-V Magic Number on header.\n"},
        {"too new", tooNew, "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
        {"OpLine", withLine, "OpLine is not supported yet.\n"},
        {"result past the bound", badResult, "SPIR-V Parsing error. Invalid Result ID: 7.\n"},
        // A 20-byte module must not size its tables for billions of ids.
        {"bound past the module", header(0xFFFFFFFFu),
         "SPIR-V Parsing error. The id bound 4294967295 exceeds the module's 5 words.\n"},
        {"bound one past the module", header(6), "SPIR-V Parsing error. The id bound 6 exceeds the module's 5 words.\n"},
        {"zero word count", zeroCount, "SPIR-V Parsing error. Instruction at word 5 has a word count of zero.\n"},
        {"past the end", pastEnd, "SPIR-V Parsing error. Instruction at word 5 runs past the end of the module.\n"},
        {"short SpecId decoration", shortDecorate,
         "SPIR-V Parsing error. SpecId decoration at word 8 is too short.\n"},
        {"huge SpecId", hugeSpecId, "SPIR-V Parsing error. SpecId 4294967295 is above 4095.\n"},
        {"SpecId on an id past the bound", danglingSpecId, "SPIR-V Parsing error. Invalid Operand ID: 9.\n"},
        {"unterminated string", unterminatedName,
         "SPIR-V Parsing error. OpEntryPoint at word 7 has an unterminated string.\n"},
        {"loop-carried phi", loadFixture("loop_phi"),
         "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
         "operations).\n"},
        {"switch without an integer constant", loadFixture("switch_without_constant"),
         "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically "
         "is not supported yet.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SpirvSpecializer specializer;
        // Starts as true so that the check below proves parse() returned false.
        bool ok = true;
        EXPECT_EQ(parseErrors(specializer, c.words, &ok), c.message);
        EXPECT_FALSE(ok);
    }
}

TEST(SpirvParse, HeaderOnlyModuleHasNoInstructions) {
    SpirvSpecializer specializer;
    const std::vector<uint32_t> words = header(5);  // a bound as large as the module allows
    // The size is 20 bytes, the five header words and nothing more.
    ASSERT_TRUE(specializer.parse(words.data(), 20));
    EXPECT_TRUE(specializer.instructions.empty());
    // Lacking an integer constant is accepted here because there is no switch that would need one.
    EXPECT_EQ(specializer.switchConstantId, SpirvSpecializer::kNone);
}

TEST(SpirvParse, SparseSpecIdsAndEvaluationOrder) {
    SpirvSpecializer specializer;
    const std::vector<uint32_t> words = loadFixture("sparse_constant_id");
    ASSERT_TRUE(specializer.parse(words.data(), words.size() * 4));
    // The table reaches up to the highest SpecId in the module, here 4, giving five entries. The
    // unused ids 0 to 3 keep their places, marked kNone.
    ASSERT_EQ(specializer.specializations.size(), 5u);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(specializer.specializations[i].constantInstruction, SpirvSpecializer::kNone);
    EXPECT_NE(specializer.specializations[4].constantInstruction, SpirvSpecializer::kNone);

    // Roots (nothing before them) come first, in module order; every edge runs forward.
    std::vector<uint32_t> position(specializer.instructions.size());
    // Inverts the order: a sorted list of 2, 0, 1 gives position[2] = 0, position[0] = 1 and
    // position[1] = 2.
    for (uint32_t i = 0; i < specializer.sortedInstructions.size(); i++) position[specializer.sortedInstructions[i]] = i;
    std::vector<uint32_t> roots;
    for (uint32_t i = 0; i < specializer.instructions.size(); i++) {
        // This relies on inDegrees still holding the full counts after parsing. If the sort
        // counted them down in place, instructions with predecessors would be taken for roots.
        if (specializer.inDegrees[i] == 0) roots.push_back(i);
    }
    EXPECT_EQ(std::vector<uint32_t>(specializer.sortedInstructions.begin(),
                                    specializer.sortedInstructions.begin() + long(roots.size())),
              roots);
    for (uint32_t i = 0; i < specializer.instructions.size(); i++) {
        // The outgoing edges of an instruction form a linked list through edges[e].next, ended by
        // kNone.
        for (uint32_t e = specializer.instructions[i].firstEdge; e != SpirvSpecializer::kNone;
             e = specializer.edges[e].next) {
            EXPECT_LT(position[i], position[specializer.edges[e].instruction]);
        }
    }
}

TEST(SpirvSpecialize, AConstantBranchRemovesTheOtherSideTheMergeAndTheDeadCondition) {
    const std::vector<uint32_t> module = loadFixture("branch");
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.data(), module.size() * 4));
    // Both values go through the same parsed specializer, so the second pass also shows that
    // specialize() leaves the parsed state fit for reuse.
    for (uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> output;
        const auto values = constants({{0, mode}, {3, 5}});  // SpecId 3 does not exist: ignored
        ASSERT_TRUE(specializer.specialize(values.data(), uint32_t(values.size()), output, true));
        ASSERT_TRUE(passesValidator(output));
        const std::vector<uint32_t> words = wordsOf(output);
        EXPECT_EQ(countOpcode(words, kOpBranchConditional), 0u);
        EXPECT_EQ(countOpcode(words, kOpSelectionMerge), 0u);
        // The comparison fed the removed branch and nothing else needs its result, so it must go
        // too.
        EXPECT_EQ(countOpcode(words, kOpIEqual), 0u);
        EXPECT_EQ(countOpcode(words, kOpSpecConstant), 0u);
        EXPECT_EQ(countOpcode(words, kOpDecorate), 1u);  // Location stays, SpecId goes
        EXPECT_EQ(countOpcode(words, kOpName), 0u);
        EXPECT_EQ(countOpcode(words, kOpLabel), 3u);     // entry, the taken side, merge
        for (const auto& instruction : instructionsOf(words)) {
            if ((instruction[0] & 0xFFFF) == kOpPhi) {
                // A phi has three fixed words (opcode, result type, result id) and two more for
                // each incoming block: seven with both sides present, five with one.
                ASSERT_EQ(instruction.size(), 5u);  // one pair left
            }
        }
    }
}

// SpecId 2 selects the case; 7 matches neither case label and so takes the default.
TEST(SpirvSpecialize, AConstantSwitchBecomesThreeWordsOnTheSwitchConstant) {
    const std::vector<uint32_t> module = loadFixture("switch");
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.data(), module.size() * 4));
    struct Case {
        uint32_t selector;
        size_t caseLabelIndex;  // which of case0, case1, default stays
    } cases[] = {{0, 0}, {1, 1}, {7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        std::vector<uint8_t> output;
        const auto values = constants({{2, c.selector}});
        ASSERT_TRUE(specializer.specialize(values.data(), 1, output, true));
        ASSERT_TRUE(passesValidator(output));
        const std::vector<uint32_t> words = wordsOf(output);
        EXPECT_EQ(countOpcode(words, kOpLabel), 3u);  // entry, the chosen case, merge
        for (const auto& instruction : instructionsOf(words)) {
            if ((instruction[0] & 0xFFFF) == kOpSwitch) {
                // Opcode word, selector and default target: with no case pairs left, control goes
                // to that target whatever the selector holds. Any integer constant will therefore
                // do as selector, and the one found by parse() is used.
                ASSERT_EQ(instruction.size(), 3u);
                EXPECT_EQ(instruction[1], specializer.switchConstantId);
            }
        }
    }
}

// Folding must leave alone what has no defined integer result, and a branch that depends on such a
// value has to stay in the module with both its sides.
TEST(SpirvSpecialize, DivisionByZeroOverflowAndFloatsStayUnfolded) {
    const std::vector<uint32_t> module = loadFixture("unfoldable");
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.data(), module.size() * 4));
    std::vector<uint8_t> output;
    // SpecId 1 is zero, and 0x80000000 is the smallest signed 32-bit integer, whose division by -1
    // does not fit in 32 bits.
    std::vector<SpirvSpecConstant> values = constants({{0, 5}, {1, 0}, {2, 0x80000000u}});
    values.push_back({3, {0x3F800000u}});  // 1.0f
    ASSERT_TRUE(specializer.specialize(values.data(), uint32_t(values.size()), output, true));
    ASSERT_TRUE(passesValidator(output));
    const std::vector<uint32_t> words = wordsOf(output);
    EXPECT_EQ(countOpcode(words, kOpBranchConditional), 3u);
    EXPECT_EQ(countOpcode(words, kOpUDiv), 1u);
    EXPECT_EQ(countOpcode(words, kOpSDiv), 1u);
}

TEST(SpirvSpecialize, WithoutOptimisationOnlyTheConstantsChange) {
    const std::vector<uint32_t> module = loadFixture("branch");
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.data(), module.size() * 4));
    std::vector<uint8_t> output;
    const auto values = constants({{0, 1}});
    // The last argument turns optimisation off: names, dead code and branches with a known
    // condition then stay.
    ASSERT_TRUE(specializer.specialize(values.data(), 1, output, false));
    ASSERT_TRUE(passesValidator(output));
    const std::vector<uint32_t> words = wordsOf(output);
    EXPECT_EQ(countOpcode(words, kOpName), 2u);
    EXPECT_EQ(countOpcode(words, kOpBranchConditional), 1u);
    EXPECT_EQ(countOpcode(words, kOpSpecConstant), 0u);
    // The count includes the former specialization constant, which becomes an ordinary one of the
    // same length.
    EXPECT_EQ(countOpcode(words, kOpConstant), 4u);
    // A SpecId decoration has four words: opcode, target, decoration and value.
    EXPECT_EQ(words.size(), module.size() - 4);  // only the SpecId decoration is gone
}

TEST(SpirvSpecialize, MismatchedConstantsAreRefused) {
    const std::vector<uint32_t> module = loadFixture("branch");
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.data(), module.size() * 4));
    std::vector<uint8_t> output;
    // One constant carrying two words, not two constants; SpecId 0 of this fixture takes a single
    // word.
    std::vector<SpirvSpecConstant> twoWords = {{0, {1, 2}}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(specializer.specialize(twoWords.data(), 1, output, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Optimization error. Value count for specialization constant 0 differs from the expected size.\n");
}

// The embedded specialisable modules give valid modules for sample draw states.
TEST(SpirvSpecialize, EmbeddedModulesSpecialiseIntoValidModules) {
    const ShaderRole roles[] = {ShaderRole::SpecializedVertexNoFlat, ShaderRole::SpecializedVertex,
                                ShaderRole::SpecializedPixelNoFlat, ShaderRole::SpecializedPixelMS,
                                ShaderRole::SpecializedPixelReduced};
    // Column n is the value for SpecId n, so each row supplies all five constants.
    const uint32_t keys[][5] = {
        {0, 0, 0, 0, 0},
        {0x00552078u, 0x00000000u, 0xFFFFFFFFu, 0xFFFE793Cu, 8},
        {0x0C192D01u, 0x00102000u, 0x0F0A7008u, 0xFC121824u, 0},
        {0x00000001u, 0x00202000u, 0x1FCBFE7Fu, 0xFFFFF3F8u, 0x20000004u},
    };
    // Each module is parsed once and then specialised for every key.
    for (ShaderRole role : roles) {
        const ShaderBlob& blob = shaderBlob(role);
        SpirvSpecializer specializer;
        ASSERT_TRUE(specializer.parse(blob.spirv, blob.spirvSize));
        for (const auto& key : keys) {
            SCOPED_TRACE(testing::Message() << "role " << uint32_t(role) << ", omL " << key[0]);
            const auto values = constants({{0, key[0]}, {1, key[1]}, {2, key[2]}, {3, key[3]}, {4, key[4]}});
            std::vector<uint8_t> output;
            ASSERT_TRUE(specializer.specialize(values.data(), 5, output, true));
            // Even the all-zero key must shrink the module, since the optimising pass drops names
            // and SpecId decorations along with dead code.
            EXPECT_LT(output.size(), blob.spirvSize);
            EXPECT_TRUE(passesValidator(output));
        }
    }
}

// Random corruptions of the fixtures must be refused or specialised without a fault (run under
// the sanitizers to catch reads outside the module).
TEST(SpirvSpecialize, MutatedModulesNeverFault) {
    // The seed is fixed and the standard defines this generator's sequence, so a failing round
    // comes back on every run.
    std::mt19937 random(20261214);
    const char* fixtures[] = {"branch", "switch", "unfoldable", "sparse_constant_id"};
    testing::internal::CaptureStderr();
    for (const char* name : fixtures) {
        const std::vector<uint32_t> original = loadFixture(name);
        for (int round = 0; round < 300; round++) {
            std::vector<uint32_t> words = original;
            const int edits = 1 + int(random() % 3);
            for (int e = 0; e < edits; e++) {
                // Edits begin at word 5 and spare the header; a damaged magic number or version
                // would be refused before any instruction is read.
                const size_t at = 5 + random() % (words.size() - 5);
                switch (random() % 3) {
                    case 0: words[at] = random(); break;
                    case 1: words[at] ^= 1u << (random() % 32); break;
                    // Keeps the opcode but sets the length to 0 to 7 words, so instructions can
                    // become empty, overlap the next one or run past the end.
                    default: words[at] = (words[at] & 0xFFFF) | ((random() % 8) << 16); break;
                }
            }
            // About one round in four also cuts the module short, leaving at least the header and
            // at most one word less than before.
            if (random() % 4 == 0) words.resize(5 + random() % (words.size() - 5));
            SpirvSpecializer specializer;
            // A refusal is a valid outcome, so the round simply ends.
            if (!specializer.parse(words.data(), words.size() * 4)) continue;
            std::vector<uint8_t> output;
            // Small values reach zero divisors as well as different branch and switch targets. A
            // braced list is evaluated left to right, which keeps the random draws in a fixed
            // order.
            const auto values = constants({{0, random() % 3}, {1, random() % 3}, {2, random() % 3}, {4, 1}});
            // The result is ignored because success and refusal are both acceptable; what counts
            // is that the call returns without a fault.
            specializer.specialize(values.data(), uint32_t(values.size()), output, true);
        }
    }
    // Ends the capture and discards the refusal messages of all the rounds.
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace glimra
