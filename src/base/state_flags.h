// Progress and mode bits of the compiler state (uFlags and uFlags2).
#ifndef ZOR_BASE_STATE_FLAGS_H
#define ZOR_BASE_STATE_FLAGS_H

// uFlags
#define ZOR_FLAGS_INDEXED_INPUTS 0x1U
#define ZOR_FLAGS_PS_DEPTH_OUTPUT 0x800U
#define ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT 0x1000U
// The pixel shader discards.
#define ZOR_FLAGS_PS_DISCARD 0x2000U
// Temporaries defined by coefficient registers count as coefficients the
// iteration hardware can read.
#define ZOR_FLAGS_COEFFICIENT_TEMPS 0x80U
// The depth/discard feedback asks for the feedback split at psPreFeedbackBlock.
#define ZOR_FLAGS_FEEDBACK_SPLIT 0x8U
// The program discards instances.
#define ZOR_FLAGS_PS_DISCARD 0x2000U
#define ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED (1U << 16)
#define ZOR_FLAGS_INDEXED_OUTPUTS 0x80000U
#define ZOR_FLAGS_INDEXED_LINK_OUTPUTS 0x8000000U
#define ZOR_FLAGS_EXECUTION_PREDICATED 0x40000U
#define ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS 0x200000U
// Vector arrays have their hardware registers: an array operand then stands
// for registers of the array's type (register allocation sets it).
#define ZOR_FLAGS_REGISTERS_ASSIGNED 0x10000000U
#define ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS 0x20000000U
// The shared-register layout has begun: jump tables made from here on are placed by it.
#define ZOR_FLAGS_SHARED_LAYOUT_BEGUN 0x100000U
// The layout placed a phase change.
#define ZOR_FLAGS_PHASE_PLACED 0x1000000U
// The layout placed an instruction that reads neighbouring pixels.
#define ZOR_FLAGS_QUADDERIV_PLACED 0x80000000U
// A geometry shader emits where the instances of a group are not together.
#define ZOR_FLAGS_DIVERGENT_EMIT 0x20U
// Integer instructions are in integer-pipeline form from here on.
#define ZOR_FLAGS_INTHW_SELECTED 0x4000000U

// uFlags2
#define ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS 0x1U
// The main program is split into a pixel-rate and a sample-rate fragment.
#define ZOR_FLAGS2_SPLITCALC 0x2U
// Register groups are being tracked (the chains of consecutive temporaries exist).
#define ZOR_FLAGS2_TRACK_REG_GROUPS 0x4U
#define ZOR_FLAGS2_GS_INSTANCE_READ 0x8U
#define ZOR_FLAGS2_PRIMITIVE_ID_READ 0x10U
#define ZOR_FLAGS2_REGISTER_GROUPS_ACTIVE ZOR_FLAGS2_TRACK_REG_GROUPS
// Input registers are packed: iterations keep the layout they were given.
#define ZOR_FLAGS2_INPUTS_PACKED 0x20U
#define ZOR_FLAGS2_REG_GROUPS_VALID ZOR_FLAGS2_TRACK_REG_GROUPS
// SSA construction has run: the checks of temporaries read before any write no longer apply.
#define ZOR_FLAGS2_SSA_CONSTRUCTED 0x40U
#define ZOR_FLAGS2_SSA_FORM 0x80U
#define ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID 0x100U
#define ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID 0x200U
#define ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE 0x400U
#define ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS 0x1000U
#define ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS 0x2000U
// The feedback instruction is placed: its predicate source stays a register.
#define ZOR_FLAGS2_ISPFEEDBACK_PLACED 0x4000U
// Some compute local memory lives in a per-work-group copy in memory.
#define ZOR_FLAGS2_LOCAL_MEMORY_SPILLED 0x10000U
// The two fragments of a split main program share their temporaries' registers.
#define ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED 0x20000U
// Blocks are in layout order: a block falls through only to index + 1.
#define ZOR_FLAGS2_CODE_FINALISED 0x40000U
#define ZOR_FLAGS2_CFG_FROZEN 0x80000U
#define ZOR_FLAGS2_WORK_LIST_ACTIVE 0x100000U
#define ZOR_FLAGS2_PRECISE1_USED 0x200000U
// The last main fragment is one block without instructions.
#define ZOR_FLAGS2_EMPTY_MAIN_PROGRAM 0x400000U
#define ZOR_FLAGS2_PS_NEEDS_FEEDBACK 0x800000U
// The pixel shader's output writes must keep their order with its memory
// accesses and reads of the previous contents (the output record reports it).
#define ZOR_FLAGS2_PS_ORDERED 0x1000000U
// The multisample pixel-output workaround did not apply (the output record reports it).
#define ZOR_FLAGS2_MSAA_OUTPUTS_UNMERGED 0x2000000U
#define ZOR_FLAGS2_INSERTED_PCSAVERESTORE 0x4000000U

#endif // ZOR_BASE_STATE_FLAGS_H
