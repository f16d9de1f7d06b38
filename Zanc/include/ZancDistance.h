#pragma once
// Request and result of a pair distance query (interaction slot 6).
#include <cstddef>
#include <cstdint>

struct ZancModel;

struct ZancDistanceRequest {
  double stopDistance;       // the search may end at a distance at or below this
  double maxDistance;        // parts whose lower bound is at or above this need no closer look
  double relativeTolerance;  // best-first searches may end within this share of the lower bound
};

struct ZancDistanceResult {
  ZancModel* modelA;  // set by the caller
  ZancModel* modelB;
  double lower;  // the distance reported; a lower bound when a search stops early
  double upper;
  double pointA[3];  // world closest points
  double pointB[3];
  int32_t featureA;  // or -1
  int32_t featureB;
};
static_assert(offsetof(ZancDistanceResult, lower) == 16, "ZancDistanceResult layout");
static_assert(offsetof(ZancDistanceResult, featureA) == 80, "ZancDistanceResult layout");
