// The vector pixel routines, written once over a small set of vector operations. Included by
// pixel_routines_sse2.cpp and pixel_routines_avx2.cpp, each of which first defines, inside its
// own namespace: the type `Vec`, `kVecBytes`, `kAllMask` (MoveMask8 of an all-ones vector),
// the macro KR_SIMD (the function target attribute), the operations used below, and
// MaskWeights(). Every routine finishes a row's remainder with the scalar reference, so
// results never depend on the row length or alignment.
//
// Range notes (why 16-bit lanes suffice):
// - d*(256-sa) + s*(sa+1) <= 255*257 = 65535, unsigned;
// - (s-d)*a for a <= 127 fits a signed 16-bit lane; larger weights go through Mulhi16 with
//   the difference scaled by 128 and the weight by 2, which gives floor(x*w/256) exactly;
// - trunc(x/255) = (x + 1 + (x >> 8)) >> 8 for every product x of two bytes.
// No include guard: this file is meant to be included once per instruction set.

KR_SIMD inline Vec Broadcast16(int v) { return Set16(static_cast<int16_t>(v)); }
// trunc(x / 255) on unsigned 16-bit lanes holding products of two bytes.
KR_SIMD inline Vec Div255(Vec x) { return Srli16<8>(Add16(Add16(x, Broadcast16(1)), Srli16<8>(x))); }

KR_SIMD void FillWords(uint8_t* dst, uint32_t value, size_t bytes) {
    Vec v = Set32(value);
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) Store(dst + i, v);
    for (; i + 4 <= bytes; i += 4) std::memcpy(dst + i, &value, 4);
}

// Slot 5: mode 0, opaque source, opacity a < 256, all four bytes.
KR_SIMD void OpaqueLerp(uint8_t* dst, const uint8_t* src, int a, size_t bytes) {
    const Vec zero = Zero();
    size_t i = 0;
    if (a == 128) {
        const Vec low7 = Set8(0x7F);
        for (; i + kVecBytes <= bytes; i += kVecBytes) {
            Vec s = And(Srli16<1>(Load(src + i)), low7), d = And(Srli16<1>(Load(dst + i)), low7);
            Store(dst + i, Add8(s, d));
        }
    } else {
        // a < 128: d + ((s - d) * a >> 8); a > 128: s + ((d - s) * (256 - a) >> 8).
        const bool low = a < 128;
        const Vec w = Broadcast16(low ? a : 256 - a);
        for (; i + kVecBytes <= bytes; i += kVecBytes) {
            Vec s = Load(src + i), d = Load(dst + i);
            Vec from = low ? d : s, to = low ? s : d;
            Vec fl = UnpackLo8(from, zero), fh = UnpackHi8(from, zero);
            Vec tl = UnpackLo8(to, zero), th = UnpackHi8(to, zero);
            Vec rl = Add16(fl, Srai16<8>(Mullo16(Sub16(tl, fl), w)));
            Vec rh = Add16(fh, Srai16<8>(Mullo16(Sub16(th, fh), w)));
            Store(dst + i, Pack16u(rl, rh));
        }
    }
    if (i < bytes) pixel_generic::OpaqueOpacity<kBlendNormal>(dst + i, src + i, a, bytes - i);
}

// (d * (256 - k) + s * (k + 1)) >> 8 on the 16-bit lanes of one half.
KR_SIMD inline Vec AlphaMix(Vec d, Vec s, Vec k) {
    const Vec c256 = Broadcast16(256), c1 = Broadcast16(1);
    return Srli16<8>(Add16(Mullo16(d, Sub16(c256, k)), Mullo16(s, Add16(k, c1))));
}

// Slot 6: mode 0, alpha source, opacity 256, all four bytes. Wholly opaque vectors are copied
// and wholly transparent ones skipped: the formula gives exactly s and d there.
KR_SIMD void AlphaBlend(uint8_t* dst, const uint8_t* src, int, size_t bytes) {
    const Vec zero = Zero(), alphaBits = Set32(0xFF000000u);
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec s = Load(src + i);
        Vec sa = And(s, alphaBits);
        if (MoveMask8(Cmpeq32(sa, alphaBits)) == kAllMask) {
            Store(dst + i, s);
            continue;
        }
        if (MoveMask8(Cmpeq32(sa, zero)) == kAllMask) continue;
        Vec d = Load(dst + i);
        Vec sl = UnpackLo8(s, zero), sh = UnpackHi8(s, zero);
        Vec rl = AlphaMix(UnpackLo8(d, zero), sl, BroadcastAlpha16(sl));
        Vec rh = AlphaMix(UnpackHi8(d, zero), sh, BroadcastAlpha16(sh));
        Store(dst + i, Pack16u(rl, rh));
    }
    if (i < bytes) pixel_generic::AlphaFull<kBlendNormal>(dst + i, src + i, 256, bytes - i);
}

// Slot 7: mode 0, alpha source, opacity a < 256: k = (a * sa) >> 8, then as slot 6.
KR_SIMD void AlphaBlendOpacity(uint8_t* dst, const uint8_t* src, int a, size_t bytes) {
    const Vec zero = Zero(), alphaBits = Set32(0xFF000000u), va = Broadcast16(a);
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec s = Load(src + i);
        if (MoveMask8(Cmpeq32(And(s, alphaBits), zero)) == kAllMask) continue;
        Vec d = Load(dst + i);
        Vec sl = UnpackLo8(s, zero), sh = UnpackHi8(s, zero);
        Vec kl = Srli16<8>(Mullo16(BroadcastAlpha16(sl), va));
        Vec kh = Srli16<8>(Mullo16(BroadcastAlpha16(sh), va));
        Store(dst + i, Pack16u(AlphaMix(UnpackLo8(d, zero), sl, kl), AlphaMix(UnpackHi8(d, zero), sh, kh)));
    }
    if (i < bytes) pixel_generic::AlphaOpacity<kBlendNormal>(dst + i, src + i, a, bytes - i);
}

// floor(x * w / 256) for |x| <= 255 and 0 <= w <= 256.
KR_SIMD inline Vec ScaleBy256(Vec x, Vec w) { return Mulhi16(Slli16<7>(x), Slli16<1>(w)); }

// Slot 8 (Full) and the mode-0 mask entry below opacity 256: blue, green and red move towards
// the source by the pixel's mask weight; MaskWeights gives 0 in the alpha lanes and for
// weights <= 1, which leaves those bytes unchanged.
template <bool Full>
KR_SIMD void MaskedLerp(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights, size_t bytes) {
    const Vec zero = Zero();
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec wl, wh;
        if (!MaskWeights(mask + i, weights, wl, wh)) continue;
        Vec s = Load(src + i), d = Load(dst + i);
        Vec sl = UnpackLo8(s, zero), sh = UnpackHi8(s, zero), dl = UnpackLo8(d, zero), dh = UnpackHi8(d, zero);
        Vec rl, rh;
        if constexpr (Full) {
            rl = Sub16(dl, ScaleBy256(Sub16(dl, sl), wl));
            rh = Sub16(dh, ScaleBy256(Sub16(dh, sh), wh));
        } else {
            rl = Add16(dl, ScaleBy256(Sub16(sl, dl), wl));
            rh = Add16(dh, ScaleBy256(Sub16(sh, dh), wh));
        }
        Store(dst + i, Pack16u(rl, rh));
    }
    if (i < bytes) pixel_generic::OpaqueMask<kBlendNormal, Full>(dst + i, src + i, mask + i, weights, bytes - i);
}

// Mode 0 with alpha and mask: w' = w * sa; d + floor((s - d) * w' / 65536). w' may exceed the
// signed range: the signed high product then lacks exactly x, which is added back.
KR_SIMD void AlphaMaskNormal(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights,
                             size_t bytes) {
    const Vec zero = Zero();
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec wl, wh;
        if (!MaskWeights(mask + i, weights, wl, wh)) continue;
        Vec s = Load(src + i), d = Load(dst + i);
        Vec sl = UnpackLo8(s, zero), sh = UnpackHi8(s, zero), dl = UnpackLo8(d, zero), dh = UnpackHi8(d, zero);
        Vec w2l = Mullo16(wl, BroadcastAlpha16(sl)), w2h = Mullo16(wh, BroadcastAlpha16(sh));
        Vec xl = Sub16(sl, dl), xh = Sub16(sh, dh);
        Vec rl = Add16(dl, Add16(Mulhi16(xl, w2l), And(xl, Srai16<15>(w2l))));
        Vec rh = Add16(dh, Add16(Mulhi16(xh, w2h), And(xh, Srai16<15>(w2h))));
        Store(dst + i, Pack16u(rl, rh));
    }
    if (i < bytes) pixel_generic::AlphaMask<kBlendNormal>(dst + i, src + i, mask + i, weights, bytes - i);
}

// Slot 9: f + (((g - f) * a) >> 8) on every byte.
KR_SIMD void CrossFade(uint8_t* dst, const uint8_t* first, const uint8_t* second, int t, size_t bytes) {
    const int a = t < 256 ? t + 1 : 256;
    const Vec zero = Zero(), va = Broadcast16(a);
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec f = Load(first + i), g = Load(second + i);
        Vec fl = UnpackLo8(f, zero), fh = UnpackHi8(f, zero);
        Vec rl = Add16(fl, ScaleBy256(Sub16(UnpackLo8(g, zero), fl), va));
        Vec rh = Add16(fh, ScaleBy256(Sub16(UnpackHi8(g, zero), fh), va));
        Store(dst + i, Pack16u(rl, rh));
    }
    for (; i < bytes; ++i) dst[i] = static_cast<uint8_t>(first[i] + (((second[i] - first[i]) * a) >> 8));
}

// Byte-wise routines without widening.
#define KR_BYTEWISE(Name, Mode, Expr)                                                  \
    KR_SIMD void Name(uint8_t* dst, const uint8_t* src, int, size_t bytes) {           \
        size_t i = 0;                                                                  \
        for (; i + kVecBytes <= bytes; i += kVecBytes) {                               \
            Vec s = Load(src + i), d = Load(dst + i);                                  \
            Store(dst + i, Expr);                                                      \
        }                                                                              \
        if (i < bytes) pixel_generic::OpaqueFull<Mode>(dst + i, src + i, 256, bytes - i); \
    }
KR_BYTEWISE(SaturatingAdd, kBlendAdd, AddsU8(s, d))
KR_BYTEWISE(SaturatingSubtract, kBlendSubtract, SubsU8(s, d))
KR_BYTEWISE(Maximum, kBlendLighten, MaxU8(s, d))
KR_BYTEWISE(Minimum, kBlendDarken, MinU8(s, d))
KR_BYTEWISE(LinearBurn, kBlendLinearBurn, SubsU8(s, Xor(d, Set8(0xFF))))
#undef KR_BYTEWISE

// Routines over the 16-bit lanes of both halves: Expr maps (s, d) lanes to result lanes.
#define KR_WIDENED(Name, Mode, Generic, Expr)                                         \
    KR_SIMD void Name(uint8_t* dst, const uint8_t* src, [[maybe_unused]] int a, size_t bytes) { \
        const Vec zero = Zero();                                                      \
        [[maybe_unused]] const Vec va = Broadcast16(a);                               \
        [[maybe_unused]] const Vec c1 = Broadcast16(1), c256 = Broadcast16(256);      \
        size_t i = 0;                                                                 \
        for (; i + kVecBytes <= bytes; i += kVecBytes) {                              \
            Vec sv = Load(src + i), dv = Load(dst + i);                               \
            Vec r[2];                                                                 \
            for (int half = 0; half < 2; ++half) {                                    \
                Vec s = half ? UnpackHi8(sv, zero) : UnpackLo8(sv, zero);             \
                Vec d = half ? UnpackHi8(dv, zero) : UnpackLo8(dv, zero);             \
                r[half] = Expr;                                                       \
            }                                                                         \
            Store(dst + i, Pack16u(r[0], r[1]));                                      \
        }                                                                             \
        if (i < bytes) pixel_generic::Generic<Mode>(dst + i, src + i, a, bytes - i);  \
    }
// min(255, d + (s * a >> 8)): the scaled source fits a byte, so a saturating byte add ends it.
KR_SIMD void AddOpacity(uint8_t* dst, const uint8_t* src, int a, size_t bytes) {
    const Vec zero = Zero(), va = Broadcast16(a);
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec s = Load(src + i);
        Vec v = Pack16u(Srli16<8>(Mullo16(UnpackLo8(s, zero), va)), Srli16<8>(Mullo16(UnpackHi8(s, zero), va)));
        Store(dst + i, AddsU8(Load(dst + i), v));
    }
    if (i < bytes) pixel_generic::OpaqueOpacity<kBlendAdd>(dst + i, src + i, a, bytes - i);
}
KR_WIDENED(Multiply, kBlendMultiply, OpaqueFull, Srli16<8>(Mullo16(d, Add16(s, c1))))
KR_WIDENED(Screen, kBlendScreen, OpaqueFull, Sub16(Add16(d, s), Srli16<8>(Mullo16(d, Add16(s, c1)))))
KR_WIDENED(LinearLight, kBlendLinearLight, OpaqueFull, Sub16(Add16(Add16(s, s), d), c256))
// d + ((F - d) * a >> 8) with F - d = s - trunc(s * d / 255) >= 0.
KR_WIDENED(ScreenOpacity, kBlendScreen, OpaqueOpacity,
           Add16(d, Srli16<8>(Mullo16(Sub16(s, Div255(Mullo16(s, d))), va))))
#undef KR_WIDENED

// Second pass of the bilinear scaler.
KR_SIMD void LerpRows(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int fy, size_t bytes) {
    const Vec zero = Zero(), wt = Broadcast16(256 - fy), wb = Broadcast16(fy);
    size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        Vec t = Load(top + i), b = Load(bottom + i);
        Vec rl = Srli16<8>(Add16(Mullo16(UnpackLo8(t, zero), wt), Mullo16(UnpackLo8(b, zero), wb)));
        Vec rh = Srli16<8>(Add16(Mullo16(UnpackHi8(t, zero), wt), Mullo16(UnpackHi8(b, zero), wb)));
        Store(dst + i, Pack16u(rl, rh));
    }
    for (; i < bytes; ++i) dst[i] = static_cast<uint8_t>((top[i] * (256 - fy) + bottom[i] * fy) >> 8);
}

// The row blend table: the scalar table with the vectorised entries put in.
inline RowBlendTable MakeVectorTable() {
    RowBlendTable t = *ScalarRoutines().blend;
    t.opaque[kBlendNormal][0] = OpaqueLerp;
    t.opaque[kBlendAdd][1] = SaturatingAdd;
    t.opaque[kBlendAdd][0] = AddOpacity;
    t.opaque[kBlendSubtract][1] = SaturatingSubtract;
    t.opaque[kBlendMultiply][1] = Multiply;
    t.opaque[kBlendScreen][1] = Screen;
    t.opaque[kBlendScreen][0] = ScreenOpacity;
    t.opaque[kBlendLighten][1] = Maximum;
    t.opaque[kBlendDarken][1] = Minimum;
    t.opaque[kBlendLinearBurn][1] = LinearBurn;
    t.opaque[kBlendLinearLight][1] = LinearLight;
    t.alpha[kBlendNormal][1] = AlphaBlend;
    t.alpha[kBlendNormal][0] = AlphaBlendOpacity;
    t.opaqueMask[kBlendNormal][1] = MaskedLerp<true>;
    t.opaqueMask[kBlendNormal][0] = MaskedLerp<false>;
    t.alphaMask[kBlendNormal] = AlphaMaskNormal;
    return t;
}

inline PixelRoutineSet MakeVectorSet(const char* name) {
    PixelRoutineSet set = *ScalarRoutines().set;
    set.name = name;
    set.fillWords = FillWords;
    set.opaqueLerp = OpaqueLerp;
    set.alphaBlend = AlphaBlend;
    set.alphaBlendOpacity = AlphaBlendOpacity;
    set.maskedLerp = MaskedLerp<true>;
    set.crossFade = CrossFade;
    set.saturatingAdd = SaturatingAdd;
    set.addOpacity = AddOpacity;
    set.saturatingSubtract = SaturatingSubtract;
    set.multiply = Multiply;
    set.screen = Screen;
    set.screenOpacity = ScreenOpacity;
    set.maximum = Maximum;
    set.minimum = Minimum;
    set.linearBurn = LinearBurn;
    set.linearLight = LinearLight;
    return set;
}
