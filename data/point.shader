// Height markers: round dots in the vertex colour, the third input as their opacity.
#shader vertex
#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 color;
layout(location = 2) in float opacity;

uniform mat4 transform;

out vec4 point_color;

void main() {
  gl_Position = transform * vec4(position, 1.0);
  // The marker sits exactly on the surface; a small pull towards the eye keeps the whole
  // dot in front of the surface it marks.
  gl_Position.z -= 0.002 * gl_Position.w;
  gl_PointSize = 10.0;
  point_color = vec4(color, opacity);
}

#shader fragment
#version 330 core
in vec4 point_color;

out vec4 fragment;

void main() {
  vec2 d = gl_PointCoord * 2.0 - 1.0;
  if (dot(d, d) > 1.0) discard;
  fragment = point_color;
}
