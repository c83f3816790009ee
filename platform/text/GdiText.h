// GDI text on the DCs of platform/win/Gdi.h, drawn by the font service: text metrics, extents,
// ExtTextOutW/TextOutW and DrawTextW. Glyphs are grayscale anti-aliased and blended over the pixels in
// the text colour (white on black gives the coverage itself in every colour byte). A DC without a font
// of its own draws with the stock system font.
#pragma once
#include "platform/win/Gdi.h"

BOOL GetTextMetricsW(HDC ADC, TEXTMETRICW *AMetrics);
// cx: the sum of the advances; cy: the font's cell height.
BOOL GetTextExtentPoint32W(HDC ADC, const WCHAR *AText, int ACount, SIZE *ASize);
// Draws at the reference point given by the DC's text alignment. ETO_OPAQUE fills ARect with the
// background colour; ETO_CLIPPED clips the text to ARect; ADx (one entry per UTF-16 unit) replaces the
// advances. An opaque background mode also fills the text's cell.
BOOL ExtTextOutW(HDC ADC, int AX, int AY, UINT AOptions, const RECT *ARect, const WCHAR *AText, UINT ACount,
                 const INT *ADx);
BOOL TextOutW(HDC ADC, int AX, int AY, const WCHAR *AText, int ACount);
// GDI's DrawText (see TextLayout.h for the rules): the answer is the text height, 0 on failure; with
// DT_CALCRECT it only measures and sets ARect.
int DrawTextW(HDC ADC, const WCHAR *AText, int ACount, RECT *ARect, UINT AFormat);
