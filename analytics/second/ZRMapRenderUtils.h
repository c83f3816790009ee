// Vertex lists of the quick-menu family for drawing in three dimensions: a cube of half-size 0.5 round the
// origin, once in red and once in green, each as six faces of four vertices in strip order (faces -Z, +Z,
// +Y, -Y, +X, -X), every vertex with its position, its colour and a texture coordinate at a corner of 0..1.
// The lists are constants of the unit, made when it is compiled. Nothing in the system draws them.
#pragma once
#include <array>
#include <cstdint>

#include "display/ZRDirectX.h"

constexpr int32_t ZRCubeFaceCount = 6;
constexpr int32_t ZRCubeVertexCount = 4 * ZRCubeFaceCount;
using TZRCubeVertices = std::array<TZRScreenVertex_T, ZRCubeVertexCount>;

// The cube in AColor (ARGB).
constexpr TZRCubeVertices MakeCubeVertices(uint32_t AColor) {
  // Per face: the axis it is square to (0 x, 1 y, 2 z) and its side of the cube.
  constexpr int32_t axes[ZRCubeFaceCount] = {2, 2, 1, 1, 0, 0};
  constexpr float sides[ZRCubeFaceCount] = {-0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f};
  // The face's corners in strip order, as (u, v) texture corners; the two other axes follow them.
  constexpr float corners[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  TZRCubeVertices r{};
  for (int32_t f = 0; f < ZRCubeFaceCount; ++f)
    for (int32_t c = 0; c < 4; ++c) {
      const float a = corners[c][0] - 0.5f, b = 0.5f - corners[c][1];
      float p[3] = {0, 0, 0};
      p[axes[f]] = sides[f];
      p[(axes[f] + 1) % 3] = a;
      p[(axes[f] + 2) % 3] = b;
      r[size_t(4 * f + c)] = TZRScreenVertex_T{{p[0], p[1], p[2]}, AColor, {corners[c][0], corners[c][1]}};
    }
  return r;
}

inline constexpr TZRCubeVertices ZRRedCubeVertices = MakeCubeVertices(0xFFFF0000);
inline constexpr TZRCubeVertices ZRGreenCubeVertices = MakeCubeVertices(0xFF00FF00);
// The unit's number and flag that go with the lists: zero, and nothing sets them.
inline constexpr int32_t ZRCubeRenderCount = 0;
inline constexpr bool ZRCubeRenderEnabled = false;
