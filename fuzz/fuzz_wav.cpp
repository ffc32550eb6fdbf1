// The warning-tone file: the header checks, then the conversion for the
// device layouts the engine may have.
#include "audio/wav.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), int(size));
    WavFile wav;
    if (parseWav(file, &wav) != WavCheck::Ok)
        return 0;
    static const int rates[] = {8000, 48000};
    for (int rate : rates)
        for (int channels = 1; channels <= 2; ++channels)
            prepareWavTone(wav, rate, channels);
    return 0;
}
