// The output record is filled for callers that read it with their own
// headers, and its head is what the hardware binary stores: its layout must
// never drift.
#include <cstddef>

#include "api/talvern.h"

// Turns the byte layout of the output record and the structures around it into compile-time
// checks, so a moved field stops the build and no code runs. PIN compares one member's offset with
// a literal and uses the member's name as the error text. The size checks further down cover what
// offsets can't show: the end of the record and the stride of array elements.
#define PIN(field, offset) static_assert(offsetof(TALVERN_HW, field) == (offset), #field)

PIN(uHwFlags, 0);
PIN(uMainCodeSizeInBytes, 4);
PIN(uMainInstCount, 8);
PIN(uMainEntryOffsetInBytes, 12);
PIN(uCoeffUpdateEntryOffsetInBytes, 16);
PIN(uSecondaryCodeSizeInBytes, 20);
PIN(uSecondaryInstCount, 24);
PIN(uInputRegisterCount, 28);
PIN(uTemporaryRegisterCount, 32);
PIN(uSecondaryTemporaryRegisterCount, 36);
PIN(uCoeffUpdateTemporaryRegisterCount, 40);
PIN(uOutputRegisterCount, 44);
PIN(auExtraOutputRegisterCounts, 48);
PIN(uIterationCount, 60);
PIN(auShaderWords, 64);
PIN(uConstBufferSetCount, 72);
PIN(uInRegisterConstCount, 76);
PIN(uMemorySizeInBytes, 80);
PIN(uComputeWord, 84);
PIN(uConstSharedRegCount, 88);
PIN(uInRegisterConstantOffset, 92);
// The union and both views of it start at 96. With the 16 bytes checked below it ends at 112,
// exactly where asVertexInputMap begins, so a larger view would push out all later fields.
PIN(u, 96);
PIN(u.auVertexWords, 96);
PIN(u.auInputRegistersUsed, 96);
PIN(asVertexInputMap, 112);
PIN(uGSWord, 368);
PIN(uPerPixelTempCount, 372);
PIN(auOutputMask, 376);
PIN(auOutputRemap, 408);
PIN(auOutputRemapValues, 1432);
PIN(auLinkInRegistersUsed, 1944);
PIN(auLinkOutRegistersUsed, 1976);
PIN(eFirstPhaseMode, 2008);
PIN(eLastPhaseMode, 2012);
PIN(uSampleCount, 2016);
PIN(uDebugImageSize, 2020);
PIN(auIteratedInputs, 2024);
PIN(uOPTDWD_LastISPFeedbackOffsetInDwords, 2056);
PIN(uOPTDWD_ISPCFB_Count, 2060);
PIN(asStateRecords, 2064);
PIN(eShaderType, 2224);
PIN(bPhaseFlag, 2228);
PIN(uExtraEntryCount, 2232);
PIN(auSamplerChannels, 2236);
// From here the offsets assume 8-byte pointers: psIterations at 2256, puSecondaryCode at 2264. A
// 32-bit build fails these checks.
PIN(psIterations, 2256);
PIN(puSecondaryCode, 2264);
PIN(puMainCode, 2272);
PIN(psConstBufferSets, 2280);
PIN(psSAOffsets, 2288);
PIN(pvDebugImage, 2296);
PIN(puISPCFBOffsets, 2304);
PIN(psLineRecords, 2312);
PIN(uLineCostCount, 2320);
PIN(uTotalLineCost, 2324);
PIN(psLineCosts, 2328);
PIN(psExtraEntries, 2336);
// The last pointer starts at 2336 and takes 8 bytes, which gives 2344 with no tail padding.
static_assert(sizeof(TALVERN_HW) == 2344, "output record size");
static_assert(sizeof(((TALVERN_HW *)nullptr)->u) == 16, "shader-type union");
static_assert(offsetof(TALVERN_HW, auSamplerChannels) + sizeof(((TALVERN_HW *)nullptr)->auSamplerChannels) ==
                  TALVERN_HW_HEAD_SIZE,
              "the head ends with the sampler channels");

static_assert(sizeof(TALVERN_VERTEX_INPUT_MAP_ENTRY) == 8, "vertex input map entry");
static_assert(sizeof(TALVERN_HW_STATE_RECORD) == 20, "state record");
static_assert(sizeof(TALVERN_ITERATION) == 16, "iteration entry");
static_assert(sizeof(CONST_LOAD_ENTRY) == 20, "constant load entry");
static_assert(sizeof(TALVERN_HW_EXTRA_ENTRY) == 12, "extra entry");
static_assert(sizeof(TALVERN_LINE_COST) == 8, "line cost entry");
static_assert(offsetof(LINE_RECORD, psNext) == 8, "a line record's second pointer-sized word links the list");

static_assert(sizeof(TALVERN_CONST_BUFFER_MAP) == 40, "constant-buffer mapping");
static_assert(offsetof(TALVERN_CONST_BUFFER_MAP, psRegConsts) == 8, "psRegConsts");
static_assert(offsetof(TALVERN_CONST_BUFFER_MAP, uMemConstCount) == 16, "uMemConstCount");
static_assert(offsetof(TALVERN_CONST_BUFFER_MAP, psMemConsts) == 24, "psMemConsts");
static_assert(offsetof(TALVERN_CONST_BUFFER_MAP, auBufferWords) == 32, "auBufferWords");
static_assert(offsetof(TALVERN_CONST_BUFFER_SET, asBuffers) == 8, "asBuffers");
// The buffers start at 8, which leaves 1640 bytes, room for 41 mappings of 40 bytes.
static_assert(sizeof(TALVERN_CONST_BUFFER_SET) == 1648, "constant-buffer mapping set");

static_assert(sizeof(TALVERN_PIXEL_BLEND) == 40, "a decoded blend is ten words");
