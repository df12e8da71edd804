// The luminance histogram: 256 bins of 32-bit counts over log2 luminance.
#ifndef HISTOGRAM_HLSLI
#define HISTOGRAM_HLSLI
static const uint kHistogramBins = 256;

#endif
