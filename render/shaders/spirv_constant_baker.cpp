/*
 * Turns a SPIR-V module into a copy with its specialization constants fixed and, on request, the
 * code they make unreachable removed. Parsing indexes the instructions, links definitions to users
 * and branches to labels, and sorts them so that operands precede users. Specialising then works
 * on a per-thread copy of the words: it patches constants, folds integer and boolean operations in
 * sorted order, resolves branches with a constant selector, marks dead instructions and closes the
 * gaps. The parsed tables are only read at that stage. Parsing keeps a pointer to the caller's
 * words, which must outlive every later specialisation.
 */
#include "render/shaders/spirv_constant_baker.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

namespace glimra {
namespace {

constexpr uint32_t kMagic = 0x07230203u;
// The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so this
// is SPIR-V 1.6.
constexpr uint32_t kMaxVersion = 0x10600u;
// Written over every word of a removed instruction, so later instructions keep their positions
// until the final compaction. It cannot be mistaken for a real first word, because its opcode,
// 0xFFFF, is refused while parsing.
constexpr uint32_t kDeleted = 0xFFFFFFFFu;
constexpr uint32_t kNone = SpirvSpecializer::kNone;

// The first word of an instruction has the opcode in its low half and the length in words, itself
// included, in its high half: 0x0004003B is an OpVariable (59) of four words.
uint32_t opcodeOf(uint32_t word) { return word & 0xFFFFu; }
uint32_t wordCountOf(uint32_t word) { return word >> 16; }

bool inRange(uint32_t op, uint32_t first, uint32_t last) { return op >= first && op <= last; }

void resultLayout(uint32_t opcode, bool* hasResult, bool* hasResultType) {
    *hasResult = false;
    *hasResultType = false;
    // The header declares this function only because SPV_ENABLE_UTILITY_CODE is defined before it
    // is included.
    spv::HasResultAndType(static_cast<spv::Op>(opcode), hasResult, hasResultType);
}

// Covers opcodes 249 to 255, so returns and OpKill end a block as well as branches. The merge
// instructions, 246 and 247, lie below the range: they name blocks but do not end one.
bool isBlockTerminator(uint32_t opcode) { return inRange(opcode, spv::OpBranch, spv::OpUnreachable); }

// Calls visit(labelId) for each block an instruction names as a block-structure instruction.
template <typename Visit>
void forEachNamedBlock(const uint32_t* instruction, Visit visit) {
    const uint32_t opcode = opcodeOf(instruction[0]);
    const uint32_t count = wordCountOf(instruction[0]);
    // Words past the instruction's own length are not read, so a short instruction just names
    // fewer blocks.
    auto word = [&](uint32_t i) {
        if (i < count) visit(instruction[i]);
    };
    switch (opcode) {
        case spv::OpLoopMerge: word(1); word(2); break;
        case spv::OpSelectionMerge:
        case spv::OpBranch: word(1); break;
        case spv::OpBranchConditional: word(2); word(3); break;
        case spv::OpSwitch:
            word(2);
            // After the default label come pairs of literal and label. Each literal is taken as
            // one word, which puts the labels at words 4, 6, 8 and so on.
            for (uint32_t i = 4; i < count; i += 2) word(i);
            break;
        default: break;
    }
}

// Walks the id operands of an instruction; visit(id) returns false to stop with failure. A string
// operand without its terminator inside the instruction fails the walk.
template <typename Visit>
bool forEachOperand(const uint32_t* instruction, Visit visit) {
    const std::optional<SpirvOperandLayout> layout = operandLayoutOf(opcodeOf(instruction[0]));
    // An opcode without a layout has no operands to visit, which counts as a completed walk.
    if (!layout) return true;
    const uint32_t count = wordCountOf(instruction[0]);
    uint32_t position = layout->firstWord;
    // The skipped operand uses up an operand index too, so skippedOperand counts from the first
    // operand and not from the last visited one. An open-ended layout stops at the end of the
    // instruction, through the position check below.
    for (uint32_t operand = 0; layout->count == SpirvOperandLayout::kAll || operand < layout->count; operand++) {
        if (operand == layout->skippedOperand) {
            if (!layout->skippedIsString) {
                position += 1;
                continue;
            }
            uint32_t words = 0;
            bool terminated = false;
            // Strings are packed four bytes to a word and end in the word that holds a zero byte.
            // The name "main" fills one word and has its zero in the next, so it takes two words
            // and the ids after it start two words further on.
            while (position + words < count && !terminated) {
                const uint32_t w = instruction[position + words];
                terminated = (w & 0xFF) == 0 || (w & 0xFF00) == 0 || (w & 0xFF0000) == 0 || (w & 0xFF000000) == 0;
                words++;
            }
            if (!terminated) return false;
            position += words;
            continue;
        }
        if (position >= count) break;
        if (!visit(instruction[position])) return false;
        position += layout->stride;
    }
    return true;
}

bool failParse(const char* message) {
    fputs(message, stderr);
    return false;
}

}  // namespace

// Tells which words of an instruction are ids it uses: the first such word, how many operands
// follow, the distance between them, and one operand to pass over because it is a literal or a
// string. Result types are left out, as parsing links them itself. These layouts drive the
// dependency edges, the use counts and the removal of dead values alike, so an id left out here
// would not keep its definition alive.
std::optional<SpirvOperandLayout> operandLayoutOf(uint32_t opcode) {
    using L = SpirvOperandLayout;
    constexpr uint32_t all = L::kAll;
    auto layout = [](uint32_t first, uint32_t count, uint32_t stride = 1, uint32_t skip = L::kNoSkip,
                     bool skipString = false) { return L{first, count, stride, skip, skipString}; };
    switch (opcode) {
        // Word 3 is the instruction set's id and word 4 the literal number of the function in it,
        // which is operand 1 and passed over; the arguments follow from word 5.
        case spv::OpExtInst: return layout(3, all, 1, 1);
        // Word 2 is the function, then comes the name as operand 1, then the interface variables.
        // The name has no fixed length, hence the string skip.
        case spv::OpEntryPoint: return layout(2, all, 1, 1, true);
        case spv::OpExecutionMode:
        case spv::OpDecorate:
        case spv::OpMemberDecorate:
        // For the two branches only the condition or selector counts as an operand. Their labels
        // are handled by forEachNamedBlock, because those edges run the other way, from the branch
        // to the label.
        case spv::OpBranchConditional:
        case spv::OpSwitch:
        case spv::OpReturnValue: return layout(1, 1);
        case spv::OpStore: return layout(1, 2);
        // Image, coordinate and texel come first; operand 3 is the optional image operands mask, a
        // literal, and the ids it calls for follow it.
        case spv::OpImageWrite: return layout(1, all, 1, 3);
        case spv::OpTypeVector:
        case spv::OpTypeImage:
        case spv::OpTypeSampledImage:
        case spv::OpTypeRuntimeArray: return layout(2, 1);
        case spv::OpTypeArray: return layout(2, 2);
        case spv::OpTypeStruct:
        case spv::OpTypeFunction: return layout(2, all);
        case spv::OpTypePointer:
        case spv::OpLoad:
        case spv::OpCompositeExtract:
        case spv::OpCopyObject:
        case spv::OpTranspose:
        case spv::OpImage:
        case spv::OpImageQueryLevels:
        case spv::OpConvertFToU:
        case spv::OpConvertFToS:
        case spv::OpConvertSToF:
        case spv::OpConvertUToF:
        case spv::OpBitcast:
        case spv::OpSNegate:
        case spv::OpFNegate:
        case spv::OpAny:
        case spv::OpAll:
        case spv::OpLogicalNot:
        case spv::OpNot:
        case spv::OpBitReverse:
        case spv::OpBitCount:
        case spv::OpDPdx:
        case spv::OpDPdy:
        case spv::OpFwidth:
        case spv::OpCopyLogical: return layout(3, 1);
        // The words after the two ids are literal component numbers or indices, or optional
        // operands, so the count stops at two.
        case spv::OpVectorShuffle:
        case spv::OpCompositeInsert:
        case spv::OpSampledImage:
        case spv::OpImageQuerySizeLod: return layout(3, 2);
        case spv::OpSelect:
        case spv::OpBitFieldSExtract:
        case spv::OpBitFieldUExtract: return layout(3, 3);
        case spv::OpBitFieldInsert: return layout(3, 4);
        case spv::OpConstantComposite:
        case spv::OpFunctionCall:
        case spv::OpAccessChain:
        case spv::OpCompositeConstruct: return layout(3, all);
        case spv::OpImageSampleImplicitLod:
        case spv::OpImageSampleExplicitLod:
        case spv::OpImageSampleProjImplicitLod:
        case spv::OpImageSampleProjExplicitLod:
        case spv::OpImageFetch:
        // The image operands mask is the third operand here. The depth-comparing and gathering
        // forms below have one more id before it, so there it is the fourth.
        case spv::OpImageRead: return layout(3, all, 1, 2);
        case spv::OpImageSampleDrefImplicitLod:
        case spv::OpImageSampleDrefExplicitLod:
        case spv::OpImageSampleProjDrefImplicitLod:
        case spv::OpImageSampleProjDrefExplicitLod:
        case spv::OpImageGather:
        case spv::OpImageDrefGather: return layout(3, all, 1, 3);
        case spv::OpFunction:
        // Word 3 is a literal, the storage class or function control. Word 4 is the function's
        // type or the variable's initializer, and a variable without one simply ends before it.
        case spv::OpVariable: return layout(4, 1);
        // The pairs are value then parent label, so a stride of two visits the values at words 3,
        // 5, 7. Parsing links the parent labels separately.
        case spv::OpPhi: return layout(3, all, 2);
        default: break;
    }
    // The two-operand arithmetic, logical, comparison, shift and bitwise instructions, which share
    // one shape.
    if (inRange(opcode, 128, 152) || inRange(opcode, 164, 167) || inRange(opcode, 170, 191) ||
        inRange(opcode, 194, 199)) {
        return layout(3, 2);
    }
    return std::nullopt;
}

// The list of opcodes that parsing lets through; one opcode outside it refuses the whole module.
// An opcode that uses ids needs a layout in operandLayoutOf as well before it is added here.
// Without one its operands would get no edges, and their definitions could be removed while still
// in use.
bool spirvOpcodeSupported(uint32_t opcode) {
    switch (opcode) {
        case spv::OpUndef: case spv::OpSource: case spv::OpName: case spv::OpMemberName: case spv::OpExtension:
        case spv::OpExtInstImport: case spv::OpExtInst: case spv::OpMemoryModel: case spv::OpEntryPoint:
        case spv::OpExecutionMode: case spv::OpCapability: case spv::OpTypePointer: case spv::OpTypeFunction:
        case spv::OpConstantTrue: case spv::OpConstantFalse: case spv::OpConstant: case spv::OpConstantComposite:
        case spv::OpConstantNull: case spv::OpSpecConstant: case spv::OpFunction: case spv::OpFunctionParameter:
        case spv::OpFunctionEnd: case spv::OpFunctionCall: case spv::OpVariable: case spv::OpLoad: case spv::OpStore:
        case spv::OpAccessChain: case spv::OpDecorate: case spv::OpMemberDecorate: case spv::OpImageQuerySizeLod:
        case spv::OpImageQueryLevels: case spv::OpBitcast: case spv::OpAny: case spv::OpAll: case spv::OpDPdx:
        case spv::OpDPdy: case spv::OpFwidth: case spv::OpCopyLogical:
            return true;
        default: break;
    }
    return inRange(opcode, 19, 30) || inRange(opcode, 79, 84) || inRange(opcode, 86, 100) ||
           inRange(opcode, 109, 112) || inRange(opcode, 126, 152) || inRange(opcode, 164, 191) ||
           inRange(opcode, 194, 205) || inRange(opcode, 245, 255);
}

// The edges of all instructions share one vector and are chained by index, each new edge going to
// the front of its instruction's chain. Indices stay valid when the vector grows, which pointers
// would not.
void SpirvSpecializer::addEdge(uint32_t from, uint32_t to) {
    edges.push_back({to, instructions[from].firstEdge});
    instructions[from].firstEdge = static_cast<uint32_t>(edges.size() - 1);
}

// Clears what an earlier module left, then runs three steps that each need the one before.
// Operands can only be checked once every result is known, since entry points, decorations,
// branches and phis may name ids defined further on, and sorting needs the finished edges.
bool SpirvSpecializer::parse(const uint32_t* moduleWords, uint64_t byteSize) {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    inDegrees.clear();
    outDegrees.clear();
    sortedInstructions.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    edges.clear();
    switchConstantId = kNone;
    return parseWords(moduleWords, byteSize) && processInstructions() && sortInstructions();
}

bool SpirvSpecializer::parseWords(const uint32_t* moduleWords, uint64_t byteSize) {
    words = moduleWords;
    wordCount = byteSize / 4;
    // The header is five words, and this check comes before the first of them is read.
    if (byteSize < 20) return failParse("Not enough words in SPIR-V.\n");
    // There is no byte swapping, so a module in the other byte order is refused here as well.
    if (words[0] != kMagic) return failParse("Invalid SPIR-V Magic Number on header.\n");
    if (words[1] > kMaxVersion) {
        fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                kMaxVersion);
        return false;
    }
    const uint32_t bound = words[3];
    // Every id below the bound that the module uses is the result of an instruction of at least
    // two words, so a bound past the module's word count only names ids that cannot exist; the
    // tables sized from it must not grow beyond what the module holds.
    if (bound > wordCount) {
        fprintf(stderr, "SPIR-V Parsing error. The id bound %u exceeds the module's %llu words.\n", bound,
                static_cast<unsigned long long>(wordCount));
        return false;
    }
    // The bound serves only as an estimate of the number of instructions and edges; both vectors
    // can grow past it.
    instructions.reserve(bound);
    edges.reserve(bound);
    // Maps each id to the index of the instruction that defines it. An id that stays kNone is
    // below the bound but has no definition.
    results.assign(bound, kNone);
    for (uint64_t position = 5; position < wordCount;) {
        const uint32_t count = wordCountOf(words[position]);
        const uint32_t opcode = opcodeOf(words[position]);
        // A length of zero would keep the loop at the same position for ever.
        if (count == 0) {
            fprintf(stderr, "SPIR-V Parsing error. Instruction at word %llu has a word count of zero.\n",
                    static_cast<unsigned long long>(position));
            return false;
        }
        if (position + count > wordCount) {
            fprintf(stderr, "SPIR-V Parsing error. Instruction at word %llu runs past the end of the module.\n",
                    static_cast<unsigned long long>(position));
            return false;
        }
        bool hasResult = false, hasResultType = false;
        resultLayout(opcode, &hasResult, &hasResultType);
        if (hasResult) {
            // The result id follows the result type if there is one: word 2 for OpIAdd, word 1 for
            // OpTypeInt or OpLabel.
            const uint32_t resultWord = hasResultType ? 2 : 1;
            if (resultWord >= count) {
                fprintf(stderr, "SPIR-V Parsing error. Instruction at word %llu is too short.\n",
                        static_cast<unsigned long long>(position));
                return false;
            }
            const uint32_t id = words[position + resultWord];
            if (id >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            results[id] = static_cast<uint32_t>(instructions.size());
        }
        // Decorations and phis are listed here so that each specialisation can go over them
        // without scanning the whole module.
        if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate) {
            decorations.push_back(static_cast<uint32_t>(instructions.size()));
        } else if (opcode == spv::OpPhi) {
            phis.push_back(static_cast<uint32_t>(instructions.size()));
        }
        instructions.push_back({static_cast<uint32_t>(position), kNone});
        position += count;
    }
    return true;
}

// Checks every id the instructions use and builds the graph. Edges run from a definition to its
// users, from a result type to the instruction, from a branch or merge to the labels it names, and
// from a parent label to its phi. A value's outgoing edges are therefore its uses, and a label's
// incoming edges are the times it is named.
bool SpirvSpecializer::processInstructions() {
    const uint32_t bound = idBound();
    bool hasSwitch = false;
    auto defined = [&](uint32_t id) { return id < bound && results[id] != kNone; };
    for (uint32_t i = 0; i < instructions.size(); i++) {
        const uint32_t* instruction = words + instructions[i].wordIndex;
        const uint32_t opcode = opcodeOf(instruction[0]);
        const uint32_t count = wordCountOf(instruction[0]);
        if (!spirvOpcodeSupported(opcode)) {
            fprintf(stderr, "%s is not supported yet.\n", spirvOpcodeName(opcode));
            return false;
        }
        bool hasResult = false, hasResultType = false;
        resultLayout(opcode, &hasResult, &hasResultType);
        if (hasResultType) {
            const uint32_t type = instruction[1];
            if (type >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Type ID: %u.\n", type);
                return false;
            }
            if (results[type] == kNone) {
                fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", type);
                return false;
            }
            // The removal walks follow operands and not result types, so removing an instruction
            // does not lower the use count of its type.
            addEdge(results[type], i);
            // Remembers the first integer OpConstant. Its value does not matter: a resolved switch
            // keeps no cases, so whatever it selects on leads to the default label.
            if (opcode == spv::OpConstant && switchConstantId == kNone &&
                opcodeOf(words[instructions[results[type]].wordIndex]) == spv::OpTypeInt) {
                switchConstantId = instruction[2];
            }
        }
        // The walk also fails on an unterminated string, so this flag tells an id error, already
        // printed, from that case, which still needs its message.
        bool operandsValid = true;
        const bool walked = forEachOperand(instruction, [&](uint32_t id) {
            if (id >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", id);
                return operandsValid = false;
            }
            if (results[id] == kNone) {
                fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
                return operandsValid = false;
            }
            addEdge(results[id], i);
            return true;
        });
        if (!operandsValid) return false;
        if (!walked) {
            fprintf(stderr, "SPIR-V Parsing error. %s at word %u has an unterminated string.\n",
                    spirvOpcodeName(opcode), instructions[i].wordIndex);
            return false;
        }
        bool labelsValid = true;
        forEachNamedBlock(instruction, [&](uint32_t label) {
            if (!labelsValid) return;
            if (!defined(label)) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", label);
                labelsValid = false;
                return;
            }
            // The edge leads to the label, so the label sorts after every branch and merge that
            // names it.
            addEdge(i, results[label]);
        });
        if (!labelsValid) return false;
        if (opcode == spv::OpSwitch) hasSwitch = true;
        // The words are the target, the decoration and its literal, so the specialization id is
        // word 3.
        if (opcode == spv::OpDecorate && count >= 3 && instruction[2] == spv::DecorationSpecId) {
            if (count < 4) {
                fprintf(stderr, "SPIR-V Parsing error. SpecId decoration at word %u is too short.\n",
                        instructions[i].wordIndex);
                return false;
            }
            if (!defined(instruction[1])) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", instruction[1]);
                return false;
            }
            const uint32_t specId = instruction[3];
            // The table is indexed by this id and sized to the largest one, so the limit keeps a
            // single huge id from forcing a huge allocation.
            if (specId > kMaxSpecId) {
                fprintf(stderr, "SPIR-V Parsing error. SpecId %u is above %u.\n", specId, kMaxSpecId);
                return false;
            }
            if (specializations.size() < specId + 1) specializations.resize(specId + 1);
            specializations[specId] = {results[instruction[1]], i};
        }
        if (opcode == spv::OpPhi) {
            // Parent labels are at words 4, 6, 8. These edges put a phi after its parent labels,
            // and so after the branches that lead to those labels.
            for (uint32_t w = 4; w < count; w += 2) {
                const uint32_t parent = instruction[w];
                if (!defined(parent)) {
                    fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parent);
                    return false;
                }
                addEdge(results[parent], i);
            }
        }
    }
    // Checked even though no switch may ever be resolved, because the constants that would decide
    // this are not known yet.
    if (hasSwitch && switchConstantId == kNone) {
        return failParse(
            "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
            "automatically is not supported yet.\n");
    }
    return true;
}

// Counts the edges, makes sure the graph has no cycle, and orders the instructions by level, the
// longest path that leads to each. A loop whose phi takes a value computed from the phi itself is
// a cycle and is refused. A loop that keeps its counter in a variable is not, since a store has no
// edge to the load.
bool SpirvSpecializer::sortInstructions() {
    const uint32_t n = static_cast<uint32_t>(instructions.size());
    inDegrees.assign(n, 0);
    outDegrees.assign(n, 0);
    for (uint32_t i = 0; i < n; i++) {
        for (uint32_t e = instructions[i].firstEdge; e != kNone; e = edges[e].next) {
            outDegrees[i]++;
            inDegrees[edges[e].instruction]++;
        }
    }
    // The countdown needs its own copy, because inDegrees is kept as the starting reference counts
    // of each specialisation.
    std::vector<uint32_t> remaining = inDegrees;
    std::vector<uint32_t> stack;
    stack.reserve(n);
    for (uint32_t i = 0; i < n; i++) {
        if (remaining[i] == 0) stack.push_back(i);
    }
    sortedInstructions.reserve(n);
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        sortedInstructions.push_back(i);
        for (uint32_t e = instructions[i].firstEdge; e != kNone; e = edges[e].next) {
            if (--remaining[edges[e].instruction] == 0) stack.push_back(edges[e].instruction);
        }
    }
    // Instructions on a cycle, or behind one, never count down to zero and so are missing from the
    // list.
    if (sortedInstructions.size() < n) {
        return failParse(
            "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
            "loop operations).\n");
    }
    // The order found so far visits definitions before users, so each level is final when it is
    // read. With a constant at level 1 and a sum at level 3 as operands, an instruction gets level
    // 4.
    std::vector<uint32_t> levels(n, 0);
    for (uint32_t i : sortedInstructions) {
        for (uint32_t e = instructions[i].firstEdge; e != kNone; e = edges[e].next) {
            levels[edges[e].instruction] = std::max(levels[edges[e].instruction], levels[i] + 1);
        }
    }
    for (uint32_t i = 0; i < n; i++) sortedInstructions[i] = i;
    // Within a level the stable sort keeps module order, so the result does not depend on the
    // order in which the stack was emptied.
    std::stable_sort(sortedInstructions.begin(), sortedInstructions.end(),
                     [&](uint32_t a, uint32_t b) { return levels[a] < levels[b]; });
    return true;
}

// Specialisation.

namespace {

struct Value {
    uint32_t state;  // 0 not evaluated, 1 constant, 2 not constant
    // The 32 result bits when the state is 1; booleans are held as 0 or 1.
    uint32_t value;
};

// Working state of one thread, reused between calls.
struct SpecializationState {
    std::vector<uint32_t> working;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> useCounts;
    std::vector<Value> values;
    std::vector<uint32_t> blockList;
    std::vector<uint32_t> valueList;
    std::vector<uint32_t> droppedValues;
};

// One state per thread lets several threads specialise the same parsed module at once, and the
// vectors keep their capacity from call to call.
thread_local SpecializationState tState;

// One specialisation. It edits the copied words in place at their original positions, so the
// parsed word indices stay valid until compact moves anything. In the copied counts, inDegrees
// tells how often a label is still named and useCounts how often a value is still used.
class SpecializationRun {
public:
    SpecializationRun(const SpirvSpecializer& module, SpecializationState& state) : m(module), s(state) {}

    // The output is written only by compact at the end, so a failing run leaves it as it was.
    bool run(const SpirvSpecConstant* constants, uint32_t constantCount, std::vector<uint8_t>& output,
             bool optimize) {
        const uint32_t bound = static_cast<uint32_t>(m.results.size());
        s.values.assign(bound, Value{0, 0});
        s.inDegrees.assign(m.inDegrees.begin(), m.inDegrees.end());
        s.useCounts.assign(m.outDegrees.begin(), m.outDegrees.end());
        s.working.assign(m.words, m.words + m.wordCount);
        // A resolved switch selects on the switch constant: keep it however many of its other
        // uses go, or a block removed before the rewrite could take it with it.
        if (m.switchConstantId != kNone) s.useCounts[m.results[m.switchConstantId]]++;
        if (!patchSpecConstants(constants, constantCount)) return false;
        // Folding comes after patching, because the patched constants are what it starts from.
        if (optimize && !resolveOperations()) return false;
        if (optimize) {
            // A decoration lies outside the blocks, so it survives the removal of its target's
            // block and would then name an undefined id.
            for (uint32_t d : m.decorations) {
                if (deleted(d)) continue;
                const uint32_t target = word(d, 1);
                if (target < bound && m.results[target] != kNone && deleted(m.results[target])) remove(d);
            }
        }
        // Goes over the phis again once all branches are settled, because a branch resolved after
        // its phi was visited may no longer lead to the phi's block.
        for (uint32_t p : m.phis) {
            if (!deleted(p) && !resolvePhi(p)) return false;
        }
        compact(output, optimize);
        return true;
    }

private:
    uint32_t* at(uint32_t instruction) { return s.working.data() + m.instructions[instruction].wordIndex; }
    uint32_t word(uint32_t instruction, uint32_t i) { return at(instruction)[i]; }
    bool deleted(uint32_t instruction) { return at(instruction)[0] == kDeleted; }
    uint32_t opcode(uint32_t instruction) { return opcodeOf(at(instruction)[0]); }
    uint32_t defining(uint32_t id) { return id < m.results.size() ? m.results[id] : kNone; }

    // Overwrites every word of an instruction; the original word count gives its extent.
    void remove(uint32_t instruction) {
        // The length comes from the untouched module, since the copy's first word may have been
        // shortened or already overwritten.
        const uint32_t count = wordCountOf(m.words[m.instructions[instruction].wordIndex]);
        std::fill_n(at(instruction), count, kDeleted);
    }

    // Turns each named specialization constant into an ordinary OpConstant with the given value.
    // Ids the module does not have are passed over, and constants not named keep their SpecId and
    // default. Naming one id twice fails, as the second round finds an OpConstant.
    bool patchSpecConstants(const SpirvSpecConstant* constants, uint32_t constantCount) {
        for (uint32_t c = 0; c < constantCount; c++) {
            const SpirvSpecConstant& constant = constants[c];
            if (constant.id >= m.specializations.size()) continue;
            const SpirvSpecializer::Specialization& spec = m.specializations[constant.id];
            if (spec.constantInstruction == kNone) continue;
            uint32_t* instruction = at(spec.constantInstruction);
            const uint32_t op = opcodeOf(instruction[0]);
            const uint32_t count = wordCountOf(instruction[0]);
            if (op != spv::OpSpecConstant) {
                fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", op);
                return false;
            }
            if (count < 4) {
                fputs("Optimization error. Specialization constant has less words than expected.\n", stderr);
                return false;
            }
            // Three words are the opcode, the type and the id; the rest is the value. A 32-bit
            // constant has four words and takes one value, a 64-bit one has five and takes two.
            if (constant.values.size() != count - 3) {
                fprintf(stderr,
                        "Optimization error. Value count for specialization constant %u differs from the expected "
                        "size.\n",
                        constant.id);
                return false;
            }
            instruction[0] = (count << 16) | spv::OpConstant;
            std::copy(constant.values.begin(), constant.values.end(), instruction + 3);
            // SpecId may only decorate a specialization constant, which this no longer is.
            remove(spec.decorationInstruction);
        }
        return true;
    }

    // Goes through the instructions in sorted order, giving each result a value or marking it not
    // constant, and cutting branches as soon as their selector is known. Blocks cut on the way are
    // already marked when their instructions come up, so they are passed over.
    bool resolveOperations() {
        for (uint32_t i : m.sortedInstructions) {
            if (deleted(i)) continue;
            const uint32_t op = opcode(i);
            bool hasResult = false, hasResultType = false;
            resultLayout(op, &hasResult, &hasResultType);
            if (hasResult) {
                // The phi first loses the parents that no longer lead to it, as a phi left with a
                // single one can take over that value.
                if (op == spv::OpPhi && !resolvePhi(i)) return false;
                const uint32_t resultId = word(i, hasResultType ? 2 : 1);
                bool failed = false;
                bool notConstant = false;
                // The walk stops at the first operand that settles the matter, and the two flags
                // tell why. An unevaluated operand is an error except for a phi; one that is not
                // constant makes the result not constant too.
                forEachOperand(at(i), [&](uint32_t id) {
                    const Value& v = s.values[id];
                    if (v.state == 0 && op != spv::OpPhi) {
                        fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", id);
                        failed = true;
                        return false;
                    }
                    if (v.state == 2) {
                        notConstant = true;
                        return false;
                    }
                    return true;
                });
                if (failed) return false;
                s.values[resultId] = notConstant ? Value{2, 0} : fold(i, hasResultType);
            } else if (op == spv::OpBranchConditional || op == spv::OpSwitch) {
                resolveBranch(i);
            }
        }
        return true;
    }

    Value operandValue(uint32_t instruction, uint32_t index) { return s.values[word(instruction, 3 + index)]; }

    bool isInt32Type(uint32_t typeId) {
        const uint32_t t = defining(typeId);
        // Word 2 of OpTypeInt is the width. Signedness is not looked at, because the operations
        // choose it themselves.
        return t != kNone && opcodeOf(m.words[m.instructions[t].wordIndex]) == spv::OpTypeInt &&
               m.words[m.instructions[t].wordIndex + 2] == 32;
    }

    static bool foldable(uint32_t op) {
        switch (op) {
            case spv::OpBitcast: case spv::OpIAdd: case spv::OpISub: case spv::OpIMul: case spv::OpUDiv:
            case spv::OpSDiv: case spv::OpLogicalEqual: case spv::OpLogicalNotEqual: case spv::OpLogicalOr:
            case spv::OpLogicalAnd: case spv::OpLogicalNot: case spv::OpSelect: case spv::OpIEqual:
            case spv::OpINotEqual: case spv::OpUGreaterThan: case spv::OpUGreaterThanEqual: case spv::OpULessThan:
            case spv::OpULessThanEqual: case spv::OpSGreaterThan: case spv::OpSGreaterThanEqual:
            case spv::OpSLessThan: case spv::OpSLessThanEqual: case spv::OpShiftRightLogical:
            case spv::OpShiftRightArithmetic: case spv::OpShiftLeftLogical: case spv::OpBitwiseOr:
            case spv::OpBitwiseXor: case spv::OpBitwiseAnd: case spv::OpNot:
                return true;
            default:
                return false;
        }
    }

    // Called once no operand is known to be non-constant. Constants and the operations in foldable
    // get a value; types, labels, loads, calls and unpatched specialization constants come out as
    // not constant.
    Value fold(uint32_t i, bool hasResultType) {
        const uint32_t op = opcode(i);
        auto constant = [](uint32_t v) { return Value{1, v}; };
        const Value notConstant{2, 0};
        if (op == spv::OpConstantTrue) return constant(1);
        if (op == spv::OpConstantFalse) return constant(0);
        // Floats and integers of other widths are not tracked, so whatever is computed from them
        // stays in the shader.
        if (op == spv::OpConstant) return isInt32Type(word(i, 1)) ? constant(word(i, 3)) : notConstant;
        if (op == spv::OpPhi) {
            // Five words mean one value and parent pair is left, and the phi then equals that
            // value.
            return wordCountOf(at(i)[0]) == 5 ? s.values[word(i, 3)] : notConstant;
        }
        if (!hasResultType || !foldable(op)) return notConstant;
        const uint32_t count = wordCountOf(at(i)[0]);
        const uint32_t a = count > 3 ? operandValue(i, 0).value : 0;
        const uint32_t b = count > 4 ? operandValue(i, 1).value : 0;
        const int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
        switch (op) {
            case spv::OpBitcast: return constant(a);
            // Unsigned arithmetic wraps modulo 2^32, which gives the right low 32 bits for signed
            // operands as well: 0xFFFFFFFF + 2 is 1, just as -1 + 2 is.
            case spv::OpIAdd: return constant(a + b);
            case spv::OpISub: return constant(a - b);
            case spv::OpIMul: return constant(a * b);
            // Division by zero and INT_MIN / -1 have no defined result: left to the GPU.
            case spv::OpUDiv: return b == 0 ? notConstant : constant(a / b);
            case spv::OpSDiv:
                if (sb == 0 || (sa == INT32_MIN && sb == -1)) return notConstant;
                return constant(static_cast<uint32_t>(sa / sb));
            case spv::OpLogicalEqual: return constant((a != 0) == (b != 0));
            case spv::OpLogicalNotEqual: return constant((a != 0) != (b != 0));
            case spv::OpLogicalOr: return constant((a != 0) || (b != 0));
            case spv::OpLogicalAnd: return constant((a != 0) && (b != 0));
            case spv::OpLogicalNot: return constant(a == 0);
            case spv::OpSelect: return a != 0 ? operandValue(i, 1) : operandValue(i, 2);
            case spv::OpIEqual: return constant(a == b);
            case spv::OpINotEqual: return constant(a != b);
            case spv::OpUGreaterThan: return constant(a > b);
            case spv::OpUGreaterThanEqual: return constant(a >= b);
            case spv::OpULessThan: return constant(a < b);
            case spv::OpULessThanEqual: return constant(a <= b);
            case spv::OpSGreaterThan: return constant(sa > sb);
            case spv::OpSGreaterThanEqual: return constant(sa >= sb);
            case spv::OpSLessThan: return constant(sa < sb);
            case spv::OpSLessThanEqual: return constant(sa <= sb);
            // A shift by 32 or more is undefined in C++, so only the low five bits count: a shift
            // by 33 moves one bit.
            case spv::OpShiftRightLogical: return constant(a >> (b & 31));
            case spv::OpShiftRightArithmetic: return constant(static_cast<uint32_t>(sa >> (b & 31)));
            case spv::OpShiftLeftLogical: return constant(a << (b & 31));
            case spv::OpBitwiseOr: return constant(a | b);
            case spv::OpBitwiseXor: return constant(a ^ b);
            case spv::OpBitwiseAnd: return constant(a & b);
            case spv::OpNot: return constant(~a);
            default: return notConstant;
        }
    }

    // Replaces a branch whose selector is constant by one with a single target, and gives up its
    // references to the other targets. A block goes only when its last reference does, so a label
    // that is also reached from elsewhere stays. The selector loses the use this branch made of
    // it.
    void resolveBranch(uint32_t i) {
        const uint32_t op = opcode(i);
        const uint32_t selector = word(i, 1);
        const Value v = s.values[selector];
        if (v.state != 1) return;
        uint32_t* instruction = at(i);
        const uint32_t count = wordCountOf(instruction[0]);
        if (op == spv::OpBranchConditional) {
            const uint32_t taken = v.value != 0 ? instruction[2] : instruction[3];
            const uint32_t other = v.value != 0 ? instruction[3] : instruction[2];
            removeBlock(other);
            uint32_t* start = instruction;
            // A selection merge must stand before a conditional branch or a switch, so it goes
            // when the branch becomes unconditional. The new OpBranch takes the merge's place: of
            // the 3 + 4 words, two hold the branch and five are marked deleted. From then on the
            // merge's instruction index reads as the block's terminator.
            if (m.instructions[i].wordIndex >= 3 && instruction[-3] == ((3u << 16) | spv::OpSelectionMerge)) {
                removeBlock(instruction[-2]);
                start = instruction - 3;
            }
            uint32_t* end = instruction + count;
            start[0] = (2u << 16) | spv::OpBranch;
            start[1] = taken;
            std::fill(start + 2, end, kDeleted);
        } else {
            uint32_t target = instruction[2];
            bool matched = false;
            for (uint32_t w = 3; w + 1 < count; w += 2) {
                if (instruction[w] == v.value) {
                    target = instruction[w + 1];
                    matched = true;
                }
            }
            // With cases 1 to A and 2 to B, default D and a selector of 2, the references to A and
            // D are dropped and B becomes the target. Without a matching case the default is kept
            // and every case loses its reference.
            for (uint32_t w = 3; w + 1 < count; w += 2) {
                if (instruction[w] != v.value) removeBlock(instruction[w + 1]);
            }
            if (matched) removeBlock(instruction[2]);
            // It stays a switch, with no cases and the kept label as default, so that the
            // selection merge before it remains valid. Of the seven words of a two-case switch,
            // three are kept.
            instruction[0] = (3u << 16) | spv::OpSwitch;
            instruction[1] = m.switchConstantId;
            instruction[2] = target;
            std::fill(instruction + 3, instruction + count, kDeleted);
            s.useCounts[m.results[m.switchConstantId]]++;  // the new switch is a use of it
        }
        s.valueList.clear();
        s.valueList.push_back(selector);
        removeDeadValues(s.valueList);
    }

    // Takes away one reference to a label. When none is left, the block is deleted from its label
    // through its terminator, and the blocks it names lose a reference in turn. The values it used
    // are collected and released only after all the blocks are gone.
    void removeBlock(uint32_t label) {
        s.blockList.clear();
        s.valueList.clear();
        s.blockList.push_back(label);
        while (!s.blockList.empty()) {
            const uint32_t labelId = s.blockList.back();
            s.blockList.pop_back();
            const uint32_t labelInstruction = defining(labelId);
            // A count already at zero belongs to a block that is gone or that nothing named, such
            // as a function's first block.
            if (labelInstruction == kNone || s.inDegrees[labelInstruction] == 0) continue;
            if (--s.inDegrees[labelInstruction] > 0) continue;
            for (uint32_t i = labelInstruction; i < m.instructions.size(); i++) {
                if (deleted(i)) continue;
                const uint32_t op = opcode(i);
                // Labels and operands must be read before remove overwrites the instruction's
                // words; the opcode was saved above for the same reason.
                forEachNamedBlock(at(i), [&](uint32_t named) { s.blockList.push_back(named); });
                forEachOperand(at(i), [&](uint32_t id) {
                    s.valueList.push_back(id);
                    return true;
                });
                remove(i);
                if (isBlockTerminator(op)) break;
            }
        }
        removeDeadValues(s.valueList);
    }

    // Takes one use from each listed id and removes the definition when no use is left, which
    // releases its own operands in turn. An id listed twice loses two uses, matching one edge per
    // operand. The list is empty on return.
    void removeDeadValues(std::vector<uint32_t>& list) {
        while (!list.empty()) {
            const uint32_t id = list.back();
            list.pop_back();
            const uint32_t i = defining(id);
            if (i == kNone || deleted(i)) continue;
            if (s.useCounts[i] > 0 && --s.useCounts[i] > 0) continue;
            forEachOperand(at(i), [&](uint32_t operand) {
                list.push_back(operand);
                return true;
            });
            remove(i);
        }
    }

    // The first block terminator of the block that starts at a label, deleted instructions passed over.
    uint32_t terminatorOf(uint32_t labelInstruction) {
        for (uint32_t i = labelInstruction; i < m.instructions.size(); i++) {
            if (!deleted(i) && isBlockTerminator(opcode(i))) return i;
        }
        return kNone;
    }

    // Keeps only the parents whose block still exists and still ends in a branch to the phi's own
    // block, and releases the values of the others. Repeating it is harmless, since pairs that
    // still hold are kept as they are.
    bool resolvePhi(uint32_t phi) {
        uint32_t ownLabel = kNone;
        for (uint32_t i = phi; i-- > 0;) {
            // Looks in the untouched module, so the search stops at the phi's own label even when
            // that is deleted and does not run on into the block before it.
            if (opcodeOf(m.words[m.instructions[i].wordIndex]) == spv::OpLabel) {
                ownLabel = i;
                break;
            }
        }
        if (ownLabel == kNone || deleted(ownLabel)) {
            fputs("Unable to find a label before OpPhi.\n", stderr);
            return false;
        }
        const uint32_t ownId = m.words[m.instructions[ownLabel].wordIndex + 1];
        uint32_t* instruction = at(phi);
        const uint32_t count = wordCountOf(instruction[0]);
        s.droppedValues.clear();
        uint32_t kept = 3;
        for (uint32_t w = 3; w + 1 < count; w += 2) {
            const uint32_t value = instruction[w];
            const uint32_t parent = instruction[w + 1];
            bool keep = false;
            const uint32_t parentLabel = defining(parent);
            if (parentLabel != kNone && !deleted(parentLabel)) {
                const uint32_t terminator = terminatorOf(parentLabel);
                if (terminator != kNone) {
                    const uint32_t op = opcode(terminator);
                    if (op == spv::OpBranch || op == spv::OpBranchConditional || op == spv::OpSwitch) {
                        // Only the terminator counts: a merge that names the phi's block does not
                        // make control flow there.
                        forEachNamedBlock(at(terminator), [&](uint32_t target) { keep = keep || target == ownId; });
                    }
                }
            }
            if (keep) {
                // Kept pairs move down over dropped ones; the write position never passes the read
                // position, so no unread pair is lost.
                instruction[kept] = value;
                instruction[kept + 1] = parent;
                kept += 2;
            } else {
                s.droppedValues.push_back(value);
            }
        }
        std::fill(instruction + kept, instruction + count, kDeleted);
        // The new length covers the kept pairs only. A phi of seven words with two parents that
        // loses one has five words left.
        instruction[0] = (kept << 16) | spv::OpPhi;
        removeDeadValues(s.droppedValues);
        return true;
    }

    // Moves the surviving instructions down behind the five header words and copies the result
    // out. The id bound in the header stays as it was, so ids of removed instructions are simply
    // unused.
    void compact(std::vector<uint8_t>& output, bool optimize) {
        uint32_t written = 5;
        for (uint32_t i = 0; i < m.instructions.size(); i++) {
            if (deleted(i)) continue;
            const uint32_t op = opcode(i);
            // Debug instructions have no effect on execution, and names could refer to ids that
            // were removed.
            if (optimize && (op == spv::OpSource || op == spv::OpName || op == spv::OpMemberName)) continue;
            const uint32_t count = wordCountOf(at(i)[0]);
            // Source and target may overlap, hence memmove. The write position never passes the
            // instruction being read, so those still to come are intact.
            std::memmove(s.working.data() + written, at(i), count * sizeof(uint32_t));
            written += count;
        }
        output.resize(size_t(written) * 4);
        std::memcpy(output.data(), s.working.data(), output.size());
    }

    const SpirvSpecializer& m;
    SpecializationState& s;
};

}  // namespace

// Constant itself and working only on the calling thread's state, so threads may share one parsed
// module. With optimize off, the constants are patched but no operation is folded and no branch is
// resolved.
bool SpirvSpecializer::specialize(const SpirvSpecConstant* constants, uint32_t constantCount,
                                  std::vector<uint8_t>& output, bool optimize) const {
    if (words == nullptr || wordCount < 5) return false;
    SpecializationRun run(*this, tState);
    return run.run(constants, constantCount, output, optimize);
}

}  // namespace glimra
