// The authored encoder profiles: every software encoder they name exists here (hardware ones
// only where the card is there), and the helpers read what the options need.
#include <gtest/gtest.h>

#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/FFEncoder.h"
#include "encoding/HardwareProbe.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "media/FFLoader.h"

using namespace qv;

TEST(EncoderProfile, AuthoredProfilesLoadAndTheirEncodersOpen) {
  ASSERT_TRUE(LoadLibAV(0));
  for (const char* name : {"encoder-hd.ini", "encoder-av1.ini"}) {
    auto profile = MakeRef<TIniFile>();
    ASSERT_TRUE(profile->LoadFromFile(UTF8ToUnicode(std::string(QV_RESOURCES_DIR "/") + name))) << name;
    EXPECT_EQ(profile->ReadString(u"main", u"Ext", u""), u"mp4") << name;
    EXPECT_EQ(profile->ReadString(u"main", u"CodecA", u""), u"aac") << name;
    std::u16string codec = profile->ReadString(u"main", u"CodecV", u"");
    EXPECT_TRUE(VideoEncoderExists(codec)) << UnicodeToUTF8(codec);
    // No AMD encoder: the vendor prefix leads straight to software.
    EXPECT_EQ(profile->ReadString(u"main", u"AMD_CodecV", u""), u"") << name;
    int32_t flags = 0;
    int32_t best = GetQualityValue(profile.Get(), u"", GetVideoQualityLevel(profile.Get(), 0), flags);
    int32_t worst = GetQualityValue(profile.Get(), u"", 0, flags);
    EXPECT_LT(best, worst) << name;  // a lower crf is better
    std::u16string w, h;
    SplitPresetSize(profile->ReadString(u"Defaults", u"Sz", u""), w, h);
    EXPECT_EQ(w + u"x" + h, u"1920x1080");
    TIniList* main = profile->FindSection(u"main");
    int presets = 0;
    for (TIniObject* o = main->GetFirstObject(); o; o = main->GetNextObject(o))
      if (o->GetString() == u"Preset" && !o->ReadString(u"Sz", u"").empty()) ++presets;
    EXPECT_EQ(presets, 4) << name;
    // None of the profile's switches is one the encoder refuses.
    for (const char16_t* key : {u"VidCmdLine", u"QualityPrefix", u"NVidia_QualityPrefix", u"Intel_QualityPrefix"})
      EXPECT_EQ(TFFEncoder::FileOption(profile->ReadString(u"main", key, u"") + u" -tune fastdecode"), u"")
          << name << " " << UnicodeToUTF8(key);
  }
}

TEST(EncoderProfile, ProbeRefusesWhatCannotEncodeVideo) {
  ASSERT_TRUE(LoadLibAV(0));
  EXPECT_TRUE(VideoEncoderOpens(u"libx264", 0, 0, 0, 0));  // odd input gets sane values
  EXPECT_FALSE(VideoEncoderOpens(u"no_such_encoder", 640, 360, 25, 1));
  EXPECT_FALSE(VideoEncoderOpens(u"aac", 640, 360, 25, 1));
  EXPECT_FALSE(VideoEncoderOpens(u"", 640, 360, 25, 1));
  EXPECT_FALSE(VideoEncoderExists(u"aac"));
  EXPECT_FALSE(VideoEncoderExists(u"no_such_encoder"));
  THardwareProbe probe;
  probe.VideoEncoder = u"libx264";
  probe.Width = 1280;
  probe.Height = 720;
  probe.FpsNum = 30000;
  probe.FpsDen = 1001;
  EXPECT_TRUE(ProbeHardwareEncoder(probe));
  EXPECT_EQ(HardwareProbeHook, &ProbeHardwareEncoder);
}
