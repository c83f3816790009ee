// Pixel shaders: the quad, the filter parameters and techniques, and the plain quad that a shader without
// effect draws (the D3DX stand-in compiles none).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <limits>

#include "RenderTargetTestUtil.h"
#include "display/ZRShaders.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace shader_test {
using namespace DisplayTest;

namespace {

// Checks the sharpen shader in three settings: its static helpers with no device, the shader with
// no effect loaded, and the shader with an effect that records its calls. The constructor tries to
// load the effect file, so a log, dialog or compiler scope has to exist before the shader does.
// SetParams stores the values, ApplyParams writes them to the effect, and Render applies them and
// then draws the quad. Results are read back from the effect's Calls, the device's call recording
// and its recorded draws.
class ShaderTest : public TSmallEngineTest {};

// Every caller also gets z checked against 0. The EXPECT forms let the remaining fields be
// compared after a mismatch, and a failure is reported at a line in here, not at the caller's.
void ExpectVertex(const TZRShaderVertex &AVertex, float AX, float AY, float AU, float AV) {
  EXPECT_FLOAT_EQ(AVertex.Position.x, AX);
  EXPECT_FLOAT_EQ(AVertex.Position.y, AY);
  EXPECT_FLOAT_EQ(AVertex.Position.z, 0.0f);
  EXPECT_FLOAT_EQ(AVertex.Tex.u, AU);
  EXPECT_FLOAT_EQ(AVertex.Tex.v, AV);
}

TEST(ShaderQuadTest, CornersRunTopLeftTopRightBottomRightBottomLeft) {
  const TZRShaderQuad q = MakeShaderQuad(TZRDXRect(10, 20, 30, 60), TZRDXRect(0.25f, 0.5f, 0.75f, 1));
  ExpectVertex(q[0], 10, 20, 0.25f, 0.5f);
  ExpectVertex(q[1], 30, 20, 0.75f, 0.5f);
  ExpectVertex(q[2], 30, 60, 0.75f, 1);
  ExpectVertex(q[3], 10, 60, 0.25f, 1);
  // With the second rectangle left out the texture coordinates span 0 to 1. The top is y = 1 and
  // the bottom y = -1, yet v still runs from 0 at the top to 1 at the bottom.
  const TZRShaderQuad whole = MakeShaderQuad(TZRDXRect(-1, 1, 1, -1));
  ExpectVertex(whole[0], -1, 1, 0, 0);
  ExpectVertex(whole[2], 1, -1, 1, 1);
}

TEST(ShaderParamsTest, TypesChooseTechniquesAndSizesGiveTheTexelVectors) {
  struct TCase {
    int32_t Type;
    float Threshold;
    const char *Technique;
  };
  // For type 0 the magnitude of the threshold decides, and the limit itself still counts as none:
  // 0.0001 and -0.0001 give SharpenNoThreshold, while 0.000101 and -0.0002 give Sharpen.
  for (const TCase c : {TCase{0, 0.00009f, "SharpenNoThreshold"}, TCase{0, -0.0002f, "Sharpen"},
                        TCase{0, 0.0001f, "SharpenNoThreshold"}, TCase{0, -0.0001f, "SharpenNoThreshold"},
                        TCase{0, 0.000101f, "Sharpen"},
                        TCase{0, 0.0f, "SharpenNoThreshold"}, TCase{1, 0.5f, "EdgeDetect"}, TCase{2, 0.0f, "GrayBlur"},
                        TCase{3, 0.5f, nullptr}}) {
    // Type 3 has no technique and yields a null pointer; EXPECT_STREQ accepts two nulls as equal,
    // so that row needs no branch of its own.
    const char *got = TZRSharpenShader::TechniqueName(c.Type, c.Threshold);
    EXPECT_STREQ(got, c.Technique) << c.Type << " " << c.Threshold;
  }
  D3DXVECTOR2 size, texel;
  TZRSharpenShader::ImageVectors(TSize{640, 480}, size, texel);
  EXPECT_FLOAT_EQ(size.x, 640);
  EXPECT_FLOAT_EQ(size.y, 480);
  EXPECT_FLOAT_EQ(texel.x, 0.0015625f);
  // 1/480 is 0.00208333 with the 3 repeating, so the literal is off by about 3E-9. That is too far
  // for EXPECT_FLOAT_EQ but within the 1E-8 allowed here.
  EXPECT_NEAR(texel.y, 0.00208333, 1E-8);
}

TEST_F(ShaderTest, WithoutACompiledEffectTheShaderKeepsEffectMinusOneAndSaysSo) {
  TDebugLog log;
  TDialogCapture dialogs;
  TZRSharpenShader shader(Device(), "/nonexistent/ZRSharpen.fx");
  EXPECT_EQ(shader.EffectID(), -1);
  EXPECT_EQ(Mgr().EffectCount(), 0);
  EXPECT_EQ(log.Matching("TZRShader: effect /nonexistent/ZRSharpen.fx not loaded").size(), 1u);
  // A missing effect is reported in the log alone; a message box appears only when the compiler
  // has messages, as CompilerMessagesAreShownInAMessageBox shows.
  EXPECT_TRUE(dialogs.Texts.empty());

  // NaN keeps the previous power or threshold; the type is always set.
  shader.SetParams(1.5f, 0.25f, 0);
  shader.SetParams(std::numeric_limits<float>::quiet_NaN(), 0.5f, 2);
  EXPECT_FLOAT_EQ(shader.Power(), 1.5f);
  EXPECT_FLOAT_EQ(shader.Threshold(), 0.5f);
  EXPECT_EQ(shader.Type(), 2);
  shader.SetParams(3.0f, std::numeric_limits<float>::quiet_NaN(), 1);
  EXPECT_FLOAT_EQ(shader.Power(), 3.0f);
  EXPECT_FLOAT_EQ(shader.Threshold(), 0.5f);
  EXPECT_EQ(shader.Type(), 1);
}

// Without an effect the quad is drawn plainly with the texture stage as it is: a quad from -1 to 1 covers
// the whole target with the bound texture.
TEST_F(ShaderTest, ThePlainQuadCoversTheTargetWithTheBoundTexture) {
  TZRSharpenShader shader(Device(), "/nonexistent/ZRSharpen.fx");
  int32_t texture = -1;
  ASSERT_EQ(Mgr().CreateTexture(&Device(), 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, texture), D3D_OK);
  Device().FillTexture(texture, 0xFF2080C0);
  const int32_t target = NewRenderTarget(16, 8);
  Device().ActivateRenderTargetSurface(target, true);
  // The black background differs from the texture's fill, so a corner that the quad misses shows
  // up in the pixel check at the end.
  Device().ClearTarget(0xFF000000);
  Device().SetTexture(texture);

  SoftD3D9::SetRecording(D3D(), true);
  // Taking both recordings here discards what was gathered before, so the ones taken after Render
  // hold its calls alone.
  SoftD3D9::TakeRecording(D3D());
  SoftD3D9::TakeRecordedDraws(D3D());
  shader.Render(Device(), TZRDXRect(-1, 1, 1, -1), TSize{4, 4}, TZRDXRect(0, 0, 1, 1), nullptr, true);
  const std::vector<std::string> calls = SoftD3D9::TakeRecording(D3D());
  const std::vector<SoftD3D9::TRecordedDraw> draws = SoftD3D9::TakeRecordedDraws(D3D());
  SoftD3D9::SetRecording(D3D(), false);
  Device().DeActivateRenderTargetSurface();

  ASSERT_EQ(draws.size(), 1u);
  // 0x102 is D3DFVF_XYZ with one texture coordinate set: three position floats and two texture
  // floats make the stride of 20 bytes. The fan's two triangles share corner 0, so four vertices
  // are enough.
  EXPECT_EQ(draws[0].FVF, 0x102u);
  EXPECT_EQ(draws[0].Type, D3DPT_TRIANGLEFAN);
  EXPECT_EQ(draws[0].PrimitiveCount, 2u);
  EXPECT_EQ(draws[0].Stride, 20u);
  ExpectVertex(draws[0].Vertex<TZRShaderVertex>(1), 1, 1, 1, 0);
  ExpectVertex(draws[0].Vertex<TZRShaderVertex>(3), -1, -1, 0, 1);
  ASSERT_GE(calls.size(), 2u);
  // rfind with position 0 matches only at the start of the string, which makes this a prefix test.
  EXPECT_EQ(calls.front().rfind("SetFVF", 0), 0u);
  EXPECT_EQ(calls.back(), "EndScene()");
  // The steps of 7 and 15 visit just the four corner pixels of the 16 by 8 target.
  for (int y = 0; y < 8; y += 7)
    for (int x = 0; x < 16; x += 15) EXPECT_EQ(PixelAt(Surface(target), x, y), 0xFF2080C0u) << x << "," << y;
}

// ---- With a compiled effect (a recording one stands in for the compiler's work) ----------------------------------

TEST_F(ShaderTest, CompilerMessagesAreShownInAMessageBox) {
  TEffectCompilerScope compiler;
  compiler.Messages = "ZRSharpen.fx(3,1): syntax error\n";
  TDialogCapture dialogs;
  TZRSharpenShader shader(Device(), "/data/ZRSharpen.fx");
  EXPECT_EQ(compiler.Files, (std::vector<std::string>{"/data/ZRSharpen.fx"}));
  EXPECT_EQ(shader.EffectID(), -1);
  // The box shows the compiler's text without its trailing line break.
  EXPECT_EQ(dialogs.Texts, (std::vector<std::string>{"ZRSharpen.fx(3,1): syntax error"}));
}

TEST_F(ShaderTest, ParametersAreWrittenOnEveryApplyAndTheTypeChoosesTheTechnique) {
  TEffectCompilerScope compiler;
  TZRSharpenShader shader(Device(), "ZRSharpen.fx");
  ASSERT_GE(shader.EffectID(), 0);
  ASSERT_TRUE(compiler.Effect);
  int32_t texture = -1;
  ASSERT_EQ(Mgr().CreateTexture(&Device(), 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, texture), D3D_OK);
  // A plain pointer that holds no reference; it stays valid because the texture is not deleted
  // during the test.
  IDirect3DTexture9 *orig = Mgr().GetTexture(texture)->Texture.Get();

  struct TCase {
    float Power, Threshold;
    int32_t Type;
    const char *PowerText, *ThresholdText;
    const char *Technique; // nil: the technique stays
  } cases[] = {{1.5f, 0.25f, 0, "1.5", "0.25", "Sharpen"},
               {2, 0.00009f, 0, "2", "9e-05", "SharpenNoThreshold"},
               {0, 0, 1, "0", "0", "EdgeDetect"},
               {0, 0, 2, "0", "0", "GrayBlur"},
               {3, 0.5f, 3, "3", "0.5", nullptr}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Type);
    shader.SetParams(c.Power, c.Threshold, c.Type);
    // Cleared after SetParams, so the list compared below can only come from ApplyParams, which
    // has to write every parameter again even where a value did not change.
    compiler.Effect->Calls.clear();
    shader.ApplyParams(TSize{640, 480}, orig);
    // The whole list is compared, so the order of the writes counts too. Numbers appear as short
    // text with up to six significant digits, such as 0.00208333 for 1/480.
    std::vector<std::string> expected = {"SetFloat(boost," + std::string(c.PowerText) + ")",
                                         "SetFloat(sharpen_noise_threshold," + std::string(c.ThresholdText) + ")",
                                         "SetValue(texInc,0.0015625,0.00208333)", "SetValue(texSize,640,480)",
                                         "SetTexture(OrigTex,texture)"};
    if (c.Technique) expected.push_back("SetTechnique(" + std::string(c.Technique) + ")");
    EXPECT_EQ(compiler.Effect->Calls, expected);
  }

  // Without an effect record nothing is written.
  int32_t effect = shader.EffectID();
  // Only the manager's record goes; the compiler scope's Effect is still read below to show that
  // nothing more reached it.
  Mgr().DeleteEffect(effect);
  compiler.Effect->Calls.clear();
  shader.ApplyParams(TSize{640, 480}, orig);
  EXPECT_TRUE(compiler.Effect->Calls.empty());
}

// Nil at the shader's entries that take a texture: the effect's source texture is unbound and the quad is
// still drawn.
TEST_F(ShaderTest, NoTextureUnbindsTheSourceTexture) {
  TEffectCompilerScope compiler;
  TZRSharpenShader shader(Device(), "ZRSharpen.fx");
  ASSERT_TRUE(compiler.Effect);
  struct TRow {
    const char *Entry;
    std::function<void()> Call;
  } rows[] = {
      {"ApplyParams (size)", [&] { shader.ApplyParams(TSize{640, 480}, nullptr); }},
      {"ApplyParams (vectors)", [&] { shader.ApplyParams(D3DXVECTOR2(64, 48), D3DXVECTOR2(1, 1), nullptr); }},
      {"Render",
       [&] { shader.Render(Device(), TZRDXRect(0, 0, 8, 8), TSize{8, 8}, TZRDXRect(0, 0, 1, 1), nullptr, true); }},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Entry);
    compiler.Effect->Calls.clear();
    row.Call();
    const std::vector<std::string> &calls = compiler.Effect->Calls;
    // Only this entry is searched for, because the other calls differ by row: Render also begins
    // and ends the effect, and the sizes change the vectors.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetTexture(OrigTex,nil)"), calls.end());
  }
}

TEST_F(ShaderTest, OnlyPassZeroIsDrawnAndThePassAndTheEffectAreClosed) {
  TEffectCompilerScope compiler;
  TZRSharpenShader shader(Device(), "ZRSharpen.fx");
  ASSERT_TRUE(compiler.Effect);
  shader.SetParams(1, 0, 2);
  SoftD3D9::SetRecording(D3D(), true);
  SoftD3D9::TakeRecording(D3D());
  shader.Render(Device(), TZRDXRect(-1, 1, 1, -1), TSize{8, 4}, TZRDXRect(0, 0, 1, 1), nullptr, true);
  const std::vector<std::string> calls = SoftD3D9::TakeRecording(D3D());
  SoftD3D9::SetRecording(D3D(), false);
  // The 8 by 4 image gives texel steps of 1/8 = 0.125 and 1/4 = 0.25. All parameters and the
  // technique are set before Begin, and the pass is closed before the effect.
  EXPECT_EQ(compiler.Effect->Calls,
            (std::vector<std::string>{"SetFloat(boost,1)", "SetFloat(sharpen_noise_threshold,0)",
                                      "SetValue(texInc,0.125,0.25)", "SetValue(texSize,8,4)",
                                      "SetTexture(OrigTex,nil)", "SetTechnique(GrayBlur)", "Begin(0)", "BeginPass(0)",
                                      "EndPass", "End"}));
  ASSERT_GE(calls.size(), 3u);
  // 258 is 0x102, the same vertex format as the plain quad drawn without an effect.
  EXPECT_EQ(calls.front(), "SetFVF(258)");
  EXPECT_EQ(calls.back(), "EndScene()");
}

} // namespace

} // namespace shader_test
