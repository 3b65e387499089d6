// @ts-check
// The order in which the studio's cards are read: as they stand on the screen, row by row
// from the top and left to right within a row. The layout places the cards with CSS grid
// areas that change with the width; the page puts the cards into this order so that the Tab
// key and a screen reader go through them as the eye does.

/**
 * @template {{top: number, left: number}} B
 * @param {B[]} boxes
 * @param {number} [tolerance] tops closer than this (px) count as one row
 * @returns {B[]}
 */
export function readingOrder(boxes, tolerance = 4) {
  return boxes.slice().sort((a, b) => (Math.abs(a.top - b.top) > tolerance ? a.top - b.top : a.left - b.left));
}
