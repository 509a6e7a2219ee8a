// Tailwind theme of the page; page/build.mjs adds the content (the page's own sources).
module.exports = {
  theme: {
    extend: {
      fontFamily: {
        sans: ['Outfit', 'sans-serif'],
        display: ['Space Grotesk', 'sans-serif'],
      },
    },
  },
};
