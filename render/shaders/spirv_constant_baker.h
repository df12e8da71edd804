// Specialises SPIR-V ubershader modules without a compiler: parse a module once, then, per draw
// state, fix its specialization constants, fold the integer and boolean arithmetic that became
// constant, cut branches that can no longer be taken and write a smaller module. Understands a
// fixed subset of SPIR-V and refuses anything else with a message on standard error.
//
// parse() runs on one thread; afterwards the object is read-only and any number of threads may
// call specialize() at once (each keeps its working state in thread-local buffers).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace glimra {

struct SpirvSpecConstant {
    uint32_t id = 0;                // the SpecId
    std::vector<uint32_t> values;   // the value words; one for a 32-bit scalar
};

// Where the id operands of an instruction lie (word indices from the instruction's first word).
struct SpirvOperandLayout {
    static constexpr uint32_t kAll = 0xFFFFFFFFu;
    static constexpr uint32_t kNoSkip = 0xFFFFFFFFu;
    uint32_t firstWord = 0;
    uint32_t count = 0;  // kAll: up to the end of the instruction
    uint32_t stride = 1;
    uint32_t skippedOperand = kNoSkip;  // a literal at this operand position
    bool skippedIsString = false;
};

std::optional<SpirvOperandLayout> operandLayoutOf(uint32_t opcode);

// True for the opcodes the specialiser understands.
bool spirvOpcodeSupported(uint32_t opcode);

// The opcode's name from the SPIR-V grammar, "Unknown" for opcodes it does not name.
const char* spirvOpcodeName(uint32_t opcode);

class SpirvSpecializer {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // SpecIds above this are refused: the table is indexed by SpecId.
    static constexpr uint32_t kMaxSpecId = 4095;

    struct Instruction {
        uint32_t wordIndex;
        uint32_t firstEdge;
    };
    struct Specialization {
        uint32_t constantInstruction = kNone;
        uint32_t decorationInstruction = kNone;
    };
    struct Edge {
        uint32_t instruction;
        uint32_t next;
    };

    bool parse(const uint32_t* moduleWords, uint64_t byteSize);
    bool specialize(const SpirvSpecConstant* constants, uint32_t constantCount, std::vector<uint8_t>& output,
                    bool optimize) const;
    void addEdge(uint32_t from, uint32_t to);

    const uint32_t* words = nullptr;
    uint64_t wordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> outDegrees;
    std::vector<uint32_t> sortedInstructions;
    std::vector<uint32_t> results;
    std::vector<Specialization> specializations;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<Edge> edges;
    uint32_t switchConstantId = kNone;

private:
    bool parseWords(const uint32_t* moduleWords, uint64_t byteSize);
    bool processInstructions();
    bool sortInstructions();
    uint32_t idBound() const { return static_cast<uint32_t>(results.size()); }
};

}  // namespace glimra
