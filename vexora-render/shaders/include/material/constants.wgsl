// Constants of the material and lighting model.
const PI: f32 = 3.14159265;
const INV_PI: f32 = 0.318309886;
const DIELECTRIC_F0_LOW: f32 = 0.02;
const DIELECTRIC_F0_HIGH: f32 = 0.08;
const DIFFUSION_AMBIENT_FLOOR: f32 = 0.12;
const BRDF_EPSILON: f32 = 1.0e-5;
const TANGENT_EPSILON_SQ: f32 = 1.0e-12;
const HASH_UNIT_16: f32 = 1.0 / 65535.0;
const PRINCIPLED_PAYLOAD_BASE: f32 = 2.0;
const ANISOTROPIC_PAYLOAD_BASE: f32 = 4.0;
const DIFFUSION_PAYLOAD_BASE: f32 = 6.0;
const EMISSIVE_PAYLOAD_BASE: f32 = 8.0;
const LUMA_WEIGHTS: vec3<f32> = vec3<f32>(0.2126, 0.7152, 0.0722);
