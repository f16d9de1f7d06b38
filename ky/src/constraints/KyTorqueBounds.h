#pragma once

// A gear's, screw's or differential's torque bounds stay ordered: a new bound past the other one
// takes the other's place and the old one moves across.
namespace Ky {

inline void setMaximumTorqueBound(double& minimum, double& maximum, double torque) {
  if (minimum > torque) {
    maximum = minimum;
    minimum = torque;
  } else {
    maximum = torque;
  }
}

inline void setMinimumTorqueBound(double& minimum, double& maximum, double torque) {
  if (torque > maximum) {
    minimum = maximum;
    maximum = torque;
  } else {
    minimum = torque;
  }
}

}  // namespace Ky
