// The formulas of the column thermodynamics written once for any number type: plain double in
// thermo.cpp, SIMD vectors in simd_lanes.cpp. Internal to velmor_calc.
//
// Included inside the namespace that uses it, after thermo.hpp: once in velmor::calc::detail by
// thermo.cpp, and once per SIMD target in that target's namespace by simd_lanes.cpp (the guard
// follows Highway's per-target toggle, and is an ordinary include guard elsewhere).
//
// Each formula takes an `Ops` value that supplies the constants (`o.k(c)`) and, where needed, exp
// and log; the operators + - * / are the number type's own. The order of operations is part of
// the results (the build does not contract a * b + c), so both paths give the same bits wherever
// their exp and log do.
#if defined(VELMOR_CALC_THERMO_FORMULAS_TOGGLE) == defined(HWY_TARGET_TOGGLE)
#ifdef VELMOR_CALC_THERMO_FORMULAS_TOGGLE
#undef VELMOR_CALC_THERMO_FORMULAS_TOGGLE
#else
#define VELMOR_CALC_THERMO_FORMULAS_TOGGLE
#endif

// Constants folded once for the exact saturation vapour pressure and the moist lapse rate.
// ln(es / es0) = (dc/Rv)(ln T0 - ln T) + (Lv0/T0 + dc - (Lv0 + T0 dc)/T) / Rv
//              = kEsC - kEsK / T - (dc/Rv) ln T.
inline constexpr double kEs0Hpa = phys::kEs0 / 100.0;
inline constexpr double kEsC = phys::kDeltaCOverRv * phys::kLogT0 + (phys::kLv0OverT0 + phys::kDeltaC) / phys::kRv;
inline constexpr double kEsK = (phys::kLv0 + phys::kT0 * phys::kDeltaC) / phys::kRv;
inline constexpr double kLv0Epsilon = phys::kLv0 * phys::kEpsilon;
inline constexpr double kLv0SquaredEpsilonSquared = phys::kLv0Squared * phys::kEpsilon * phys::kEpsilon;

template <class V>
V pow4(V x) {
  const V x2 = x * x;
  return x2 * x2;
}

// --- Polynomial family --------------------------------------------------------------------------

// The Wobus function on either side of 20 degC, x = t - 20.
template <class Ops, class V>
V wobus_cold(const Ops& o, V x) {
  const V npol =
      o.k(1.0) +
      x * (o.k(-0.0088416605) +
           x * (o.k(0.00014714143) + x * (o.k(-9.671989e-7) + x * (o.k(-3.2607217e-8) + x * o.k(-3.8598073e-10)))));
  return o.k(15.13) / pow4(npol);
}

template <class Ops, class V>
V wobus_warm(const Ops& o, V x) {
  const V ppol =
      o.k(1.0) + x * (o.k(0.0036182989) +
                      x * (o.k(-1.3603273e-5) +
                           x * (o.k(4.9618922e-7) +
                                x * (o.k(-6.1059365e-9) +
                                     x * (o.k(3.9401551e-11) + x * (o.k(-1.2588129e-13) + x * o.k(1.668828e-16)))))));
  return o.k(29.93) / pow4(ppol) + o.k(0.96) * x - o.k(14.8);
}

template <class Ops, class V>
V vapor_pressure_poly(const Ops& o, V t) {
  const V pol =
      o.k(0.99999683) +
      t * (o.k(-0.009082695) +
           t * (o.k(7.8736169e-5) +
                t * (o.k(-6.111796e-7) +
                     t * (o.k(4.388418e-9) +
                          t * (o.k(-2.988388e-11) +
                               t * (o.k(2.1874425e-13) +
                                    t * (o.k(-1.789232e-15) + t * (o.k(1.1112018e-17) + t * o.k(-3.0994571e-20)))))))));
  return o.k(6.1078) / pow4(pol * pol);
}

template <class Ops, class V>
V enhanced_vapor_pressure(const Ops& o, V p_hpa, V t_c) {
  const V x = o.k(0.02) * (t_c - o.k(12.5) + o.k(7500.0) / p_hpa);
  return vapor_pressure_poly(o, t_c) * (o.k(1.0) + o.k(4.5e-6) * p_hpa + o.k(0.0014) * x * x);
}

template <class Ops, class V>
V mixing_ratio_gkg(const Ops& o, V p_hpa, V t_c) {
  const V e = enhanced_vapor_pressure(o, p_hpa, t_c);
  return o.k(621.97) * e / (p_hpa - e);
}

template <class Ops, class V>
V virtual_temperature_poly(const Ops& o, V t_c, V w_kgkg) {
  return (t_c + o.k(phys::kCelsius)) * (o.k(1.0) + o.k(0.61) * w_kgkg) - o.k(phys::kCelsius);
}

// Polynomial virtual temperature of air at (p, T) whose moisture is given by `moisture_c` (the
// dew point for the environment, the temperature itself for saturated air).
template <class Ops, class V>
V tv_poly_at(const Ops& o, V p_hpa, V t_c, V moisture_c) {
  return virtual_temperature_poly(o, t_c, mixing_ratio_gkg(o, p_hpa, moisture_c) / o.k(1000.0));
}

// The secant search on a Wobus adiabat at the pressure whose Poisson factor is f.
template <class Ops, class V>
V wobus_adiabat_first_guess(const Ops& o, V thetam_c, V f) {
  return (thetam_c + o.k(phys::kCelsius)) * f - o.k(phys::kCelsius);
}

// theta + W(t) - W(theta) - thetam with theta = (t + 273.15) / f - 273.15, given W at t and theta.
template <class Ops, class V>
V wobus_adiabat_theta(const Ops& o, V t_c, V f) {
  return (t_c + o.k(phys::kCelsius)) / f - o.k(phys::kCelsius);
}

// --- Physical family ----------------------------------------------------------------------------

// es / es0 of the exact saturation vapour pressure.
template <class Ops, class V>
V vapour_ratio_exact(const Ops& o, V t_k) {
  return o.exp((o.k(kEsC) - o.k(kEsK) / t_k) - o.k(phys::kDeltaCOverRv) * o.log(t_k));
}

template <class Ops, class V>
V saturation_vapor_pressure_exact(const Ops& o, V t_k) {
  return o.k(kEs0Hpa) * vapour_ratio_exact(o, t_k);
}

// The same ratio inside the moist lapse rate. An Ops that has a faster way to it (the scalar
// path's table) supplies it as vapour_ratio.
template <class Ops, class V>
V vapour_ratio(const Ops& o, V t_k) {
  if constexpr (requires { o.vapour_ratio(t_k); }) {
    return o.vapour_ratio(t_k);
  } else {
    return vapour_ratio_exact(o, t_k);
  }
}

// s times the pseudo-adiabatic lapse rate at (t_k, p_hpa). With x = exp(E) (es = es0 x) the rate
// is (a0 + a1 x) / (b0 + b1 x), whose coefficients depend on t_k, p and s only: they are ready
// while x is worked out, and once x is known one product, one sum and the division remain. s
// folds the RK4 stage weight in for the same reason.
template <class Ops, class V>
V scaled_moist_lapse_rate(const Ops& o, V t_k, V p_hpa, V s) {
  const V x = vapour_ratio(o, t_k);
  const V rt = o.k(phys::kRd) * t_k;
  const V rt2 = rt * t_k;
  const V srt2 = s * rt2;
  const V a0 = srt2 * rt * p_hpa;
  const V a1 = srt2 * (o.k(kLv0Epsilon) - rt) * o.k(kEs0Hpa);
  const V cprt2 = o.k(phys::kCp) * rt2;
  const V b0 = p_hpa * p_hpa * cprt2;
  const V b1 = p_hpa * (o.k(kLv0SquaredEpsilonSquared) - cprt2) * o.k(kEs0Hpa);
  return (a0 + a1 * x) / (b0 + b1 * x);
}

template <class Ops, class V>
V moist_lapse_rate(const Ops& o, V t_k, V p_hpa) {
  return scaled_moist_lapse_rate(o, t_k, p_hpa, o.k(1.0));
}

// One classic RK4 sub-step of h hPa along the pseudo-adiabat from (t degC, p hPa); the stages
// work in kelvin. Each stage's rate comes scaled by the weight its offset needs (h/2, h/2, h)
// and the last by h/6, so that no product or division follows a rate on the way to the next.
template <class Ops, class V>
V moist_adiabat_substep(const Ops& o, V t, V p, V h) {
  const V half = h * o.k(0.5);
  const V tk = t + o.k(phys::kCelsius);
  const V ph = p + half;
  const V k1 = scaled_moist_lapse_rate(o, tk, p, half);
  const V k2 = scaled_moist_lapse_rate(o, tk + k1, ph, half);
  const V k3 = scaled_moist_lapse_rate(o, tk + k2, ph, h);
  const V k4 = scaled_moist_lapse_rate(o, tk + k3, p + h, h / o.k(6.0));
  // (h/6)(f1 + 2 f2 + 2 f3 + f4) = (k1 + 2 k2 + k3) / 3 + k4.
  return t + ((k1 + o.k(2.0) * k2 + k3) / o.k(3.0) + k4);
}

#endif  // VELMOR_CALC_THERMO_FORMULAS_TOGGLE
